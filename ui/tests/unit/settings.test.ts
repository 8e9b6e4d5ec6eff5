import { describe, expect, it } from 'vitest';
import type { Job, RestoreResult } from '../../src/bridge/types';
import { countLine } from '../../src/restore/restoreText';
import { languageChips, toggleLanguage } from '../../src/settings/panels';
import { defaultLogPath, hiddenAs, redactedCell, reviewSummary, totals, typeLabel } from '../../src/settings/redaction/record';
import { atLeast, customNumber, expandTemplate, levelChoices, ocrRedactChange, shownLevel, splitPreview, termsFromText } from '../../src/settings/values';

describe('values taken from the panels\' fields', () => {
  it.each([
    ['0', 1, 1], ['200', 1, 200], ['', 1, 1], ['3', 1, 3], ['2.6', 1, 3], ['', 0, 0], ['-4', 0, 0],
  ])('a count field with %j (at least %i) takes %i', (text, min, value) => {
    expect(atLeast(text, min)).toBe(value);
  });

  it.each([['9', 10], ['0', 75], ['96', 95], ['50.6', 51], ['', 75], ['abc', 75]])('JPEG quality %j becomes %i', (text, value) => {
    expect(customNumber(text, 75, 10, 95)).toBe(value);
  });

  it('the terms area stores trimmed lines without blank ones', () => {
    expect(termsFromText('Priya Sharma\n\n  P. Sharma  ')).toEqual(['Priya Sharma', 'P. Sharma']);
    expect(termsFromText('   \n')).toEqual([]);
  });
});

describe('split file names in the preview', () => {
  const part = { n: 1, count: 4, start: 1, end: 2, title: '' };
  it.each([
    ['con', 'invoice', 'con_.pdf'],
    ['Lpt1.draft', 'invoice', 'Lpt1.draft_.pdf'],
    ['x'.repeat(130), 'invoice', `${'x'.repeat(120)}.pdf`],
    ['a\u0001b<c>', 'invoice', 'a_b_c_.pdf'],
    ['.{name}', 'invoice', '_invoice.pdf'],
    ['', 'invoice', 'part.pdf'],
    ['{name}_{n}', 'invoice', 'invoice_01.pdf'],
    ['{name} {start}-{end} {title}.', 'invoice', 'invoice 1-2 invoice.pdf'],
    ['x'.repeat(119) + ' .y', 'invoice', `${'x'.repeat(119)}.pdf`],
  ])('template %j for %s gives %s', (template, sample, name) => {
    expect(expandTemplate(template, sample, part)).toBe(name);
  });

  it.each([
    [{ mode: 'every', every: 2, template: '{name}_{n}' }, 'invoice_01.pdf … invoice_04.pdf'],
    [{ mode: 'every', every: 1, template: '{name}_{n}' }, 'invoice_01.pdf … invoice_07.pdf'],
    [{ mode: 'bookmarks', template: '{title}', folderPerFile: true }, 'invoice/Introduction.pdf … Appendix.pdf'],
    [{ mode: 'ranges', template: '{name}_{n}' }, 'invoice_01.pdf'],
  ])('preview of %j without jobs: %s', (settings, preview) => {
    expect(splitPreview(settings, undefined, null)).toBe(preview);
  });

  it('numbers get three digits for 150 parts', () => {
    const sample = { input: '/h/invoice.PDF', pages: 150 } as Job;
    expect(splitPreview({ mode: 'pages', template: '{name}_{n}' }, sample, null)).toBe('invoice_001.pdf … invoice_150.pdf');
  });
});

describe('redaction in the panels', () => {
  const ocr = (suffix: string, outputMode = 'suffix', enabled = false) => ({ suffix, outputMode, redact: { enabled } });
  it.each([
    ['turning on renames _ocr and leaves replace', ocr('_ocr', 'replace'), true, { suffix: '_redacted', outputMode: 'suffix' }],
    ['turning off renames _redacted back but keeps the mode', ocr('_redacted', 'suffix', true), false, { suffix: '_ocr', outputMode: 'suffix' }],
    ['a custom suffix stays', ocr('_clean'), true, { suffix: '_clean', outputMode: 'suffix' }],
    ['other edits of the redaction object change nothing else', ocr('_ocr', 'suffix', true), true, { suffix: '_ocr', outputMode: 'suffix' }],
  ])('%s', (_name, settings, enabled, expected) => {
    const next = ocrRedactChange(settings, { enabled });
    expect({ suffix: next.suffix, outputMode: next.outputMode }).toEqual(expected);
    expect(next.redact).toEqual({ enabled });
  });

  it('level lists with and without codes, and a stored partial shown as a code', () => {
    expect(levelChoices(false).map((c) => c[1])).toEqual(['Hide fully', 'Hide partly', 'Keep']);
    expect(levelChoices(true).map((c) => c[1])).toEqual(['Replace with a code', 'Keep']);
    expect(shownLevel('partial', true)).toBe('full');
    expect(shownLevel('partial', false)).toBe('partial');
  });

  it('language chips list the installed ones, then chosen ones that are not; the last stays', () => {
    expect(languageChips(['eng', 'deu'], ['fra', 'eng'])).toEqual([
      { code: 'eng', installed: true }, { code: 'deu', installed: true }, { code: 'fra', installed: false }]);
    expect(toggleLanguage(['eng'], 'eng')).toEqual(['eng']);
    expect(toggleLanguage(['eng', 'deu'], 'eng')).toEqual(['deu']);
    expect(toggleLanguage(['eng'], 'deu')).toEqual(['eng', 'deu']);
  });
});

describe('the review of redactions', () => {
  const item = (tag: string, count: number, pages: number[], how = { tag: count }) => ({ tag, count, distinct: 1, pages, how });
  it.each([
    [{ items: [], unreadPages: 2 }, { text: 'none ⚠', amber: true, title: 'Check this file yourself' }],
    [{ items: [item('PAN', 12345, [1])] }, { text: '12,345 hidden', amber: false, title: 'What was hidden' }],
    [{ items: [item('PAN', 3, [1])], unreadPages: 1 }, { text: '3 hidden ⚠', amber: true, title: 'Check this file yourself' }],
  ])('the Redacted column for %j', (record, cell) => {
    expect(redactedCell(record)).toEqual(cell);
  });

  it('labels, hidden-as texts, totals and the summary', () => {
    expect([typeLabel('REDACTED'), typeLabel('NAME'), typeLabel('PAN')]).toEqual(['Your list of names and words', 'Names found automatically', 'PAN']);
    expect(hiddenAs({ tag: 2, mask: 0, code: 3 })).toBe('2 as its type, 3 as a code');
    const records = [{ items: [item('NAME', 2, [1, 2, 3, 5]), item('PAN', 1, [2])], pageCount: 5 }, { items: [item('NAME', 4, [1])], pageCount: 1, unreadPages: 1 }, { items: [] }];
    expect(totals(records)).toEqual([{ label: 'Names found automatically', found: 6, files: 2 }, { label: 'PAN', found: 1, files: 1 }]);
    expect(reviewSummary(records)).toEqual({
      paragraph: '3 files · 6 pages · 7 items hidden. This shows the type, count and pages of what was hidden, never the values. It can miss things: open each file and check it.',
      nothing: ' Nothing was found to hide in 1 file: check it yourself.',
      unread: '1 page had no text that could be read: check it yourself.',
    });
    expect(defaultLogPath({ output: '/home/ann/out/a.txt' } as Job)).toBe('/home/ann/out/Redaction log.pdf');
    expect(defaultLogPath({ output: null } as Job)).toBe('Redaction log.pdf');
  });
});

describe('the Restore screen\'s count line', () => {
  const result = (restored: number, unknown: string[]) => ({ restored, unknown, matter: { name: 'Miller 2025' } }) as RestoreResult;
  it.each([
    [result(1, []), '1 code from Miller 2025', null],
    [result(0, []), '0 codes from Miller 2025', null],
    [result(3, ['Client_Z', 'Client_Z', 'PAN_9']), '3 codes from Miller 2025', ' · not in this matter: Client_Z, PAN_9'],
  ])('%j', (r, main, unknown) => {
    expect(countLine(r)).toEqual({ main, unknown });
  });
});
