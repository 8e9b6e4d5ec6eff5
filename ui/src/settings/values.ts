// The rules that turn what the user typed or picked into settings values. Pure, so the panels
// stay thin and these can be tested on their own.
import type { Job, Settings } from '../bridge/types';
import { fileName } from '../lib/format';

/** A count field: the typed whole number, at least `min`; empty or not a number gives `min`. */
export function atLeast(text: string, min: number): number {
  const n = Math.round(Number(text));
  if (text.trim() === '' || !Number.isFinite(n)) return min;
  return Math.max(min, n);
}

/** Compress's custom numbers: rounded; 0 or not a number gives the default; then kept in range. */
export function customNumber(text: string, fallback: number, min: number, max: number): number {
  const n = Math.round(Number(text));
  const value = text.trim() === '' || !Number.isFinite(n) || n === 0 ? fallback : n;
  return Math.min(max, Math.max(min, value));
}

/** The terms of the "Names and words to hide" area: each line trimmed, blank lines dropped. */
export function termsFromText(text: string): string[] {
  return text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
}

const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/i;

/** A file name as the back end would make it from a template (for the preview). */
export function cleanFileName(name: string): string {
  // eslint-disable-next-line no-control-regex
  let s = name.replace(/[<>:/\\|?*"\u0000-\u001f]/g, '_').trim();
  const trimEnd = (t: string) => t.replace(/[. ]+$/, '');
  s = trimEnd(s);
  if ([...s].length > 120) s = trimEnd([...s].slice(0, 120).join(''));
  const stem = s.split('.')[0];
  if (RESERVED.test(stem)) s = `${s}_`;
  if (s.startsWith('.')) s = `_${s.slice(1)}`;
  return s === '' ? 'part' : s;
}

export interface PartInfo {
  n: number;
  count: number;
  start: number;
  end: number;
  title: string;
}

export function expandTemplate(template: string, sample: string, part: PartInfo): string {
  const digits = Math.max(2, String(part.count).length);
  const title = part.title.trim() || sample;
  const name = template
    .split('{name}').join(sample)
    .split('{n}').join(String(part.n).padStart(digits, '0'))
    .split('{start}').join(String(part.start))
    .split('{end}').join(String(part.end))
    .split('{title}').join(title);
  return `${cleanFileName(name)}.pdf`;
}

/** The Split panel's file-name preview for a sample job (or the invoice example). */
export function splitPreview(settings: Settings, sample: Job | undefined, rangeParts: number | null): string {
  const sampleName = sample ? fileName(sample.input).replace(/\.pdf$/i, '') : 'invoice';
  const pages = sample?.pages ?? 7;
  const mode = settings.mode;
  const every = Math.max(1, Number(settings.every) || 1);
  const template = String(settings.template || '{name}_{n}');
  let count: number;
  if (mode === 'every') count = Math.max(1, Math.ceil(pages / every));
  else if (mode === 'ranges') count = rangeParts && rangeParts > 0 ? rangeParts : 1;
  else if (mode === 'pages') count = pages;
  else count = 3;
  const bookmarks = mode === 'bookmarks';
  const first = expandTemplate(template, sampleName, {
    n: 1, count, start: 1, end: mode === 'every' ? Math.min(every, pages) : 1, title: bookmarks ? 'Introduction' : '',
  });
  const last = expandTemplate(template, sampleName, {
    n: count, count, start: mode === 'pages' ? pages : count, end: pages, title: bookmarks ? 'Appendix' : '',
  });
  const folder = settings.folderPerFile ? `${sampleName}/` : '';
  return count > 1 ? `${folder}${first} … ${last}` : `${folder}${first}`;
}

type Redact = Record<string, unknown> & { enabled: boolean };

/**
 * A change of Bulk OCR's redaction object, with what turning redaction on or off does to the
 * output name and mode.
 */
export function ocrRedactChange(settings: Settings, redact: Redact): Settings {
  const before = (settings.redact as Redact | undefined)?.enabled === true;
  const next: Settings = { ...settings, redact };
  if (redact.enabled !== before) {
    if (redact.enabled && settings.suffix === '_ocr') next.suffix = '_redacted';
    if (!redact.enabled && settings.suffix === '_redacted') next.suffix = '_ocr';
    if (redact.enabled && settings.outputMode === 'replace') next.outputMode = 'suffix';
  }
  return next;
}

export type Level = 'full' | 'partial' | 'keep';

/** The choices of a kind's level list, and the one shown for a stored level. */
export function levelChoices(codes: boolean): [Level, string][] {
  return codes ? [['full', 'Replace with a code'], ['keep', 'Keep']] : [['full', 'Hide fully'], ['partial', 'Hide partly'], ['keep', 'Keep']];
}

export function shownLevel(stored: unknown, codes: boolean): Level {
  const level = stored === 'partial' || stored === 'keep' ? stored : 'full';
  return codes && level === 'partial' ? 'full' : level;
}
