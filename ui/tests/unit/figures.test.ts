import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Job } from '../../src/bridge/types';
import { mergeStartCheck } from '../../src/merge/startCheck';
import { moveItem, sortByName } from '../../src/merge/order';
import { addToast, barWidth, canClearAll, figures, finishedToast, stepText, tallyOf } from '../../src/page/figures';
import { SettingsSaver, SETTINGS_SAVE_MS } from '../../src/page/settingsSave';

const MB = 1024 * 1024;
const job = (fields: Partial<Job>) => ({ id: 1, status: 'queued', sizeBytes: 0, progress: 0, activeMs: 0, inputs: [], ...fields }) as Job;

describe('figures of a queue', () => {
  it('estimates the time left from the done jobs, per file at once', () => {
    const jobs = [
      job({ status: 'done', sizeBytes: 10 * MB, activeMs: 20_000 }),
      job({ status: 'done', sizeBytes: 30 * MB, activeMs: 60_000 }),
      job({ status: 'queued', sizeBytes: 40 * MB }),
    ];
    expect(figures(jobs, 2).remainingMs).toBe(40_000);
  });

  it.each([
    ['one done job is not enough', [job({ status: 'done', sizeBytes: 10, activeMs: 5 }), job({ sizeBytes: 10 })], null],
    ['nothing left to do', [job({ status: 'done', sizeBytes: 10, activeMs: 5 }), job({ status: 'done', sizeBytes: 10, activeMs: 5 })], null],
    ['running jobs count with what they still have to do',
      [job({ status: 'done', sizeBytes: 10, activeMs: 10 }), job({ status: 'done', sizeBytes: 10, activeMs: 10 }),
        job({ status: 'running', sizeBytes: 10, progress: 0.5 })], 5],
  ])('%s', (_name, jobs, expected) => {
    expect(figures(jobs, undefined).remainingMs).toBe(expected);
  });

  it('counts the bytes saved by done jobs whose output size is known; a grown file saves nothing', () => {
    const { savedFiles, savedBytes } = tallyOf([
      job({ status: 'done', sizeBytes: 100, outputSize: 40 }), job({ status: 'done', sizeBytes: 100, outputSize: 150 }),
      job({ status: 'done', sizeBytes: 100, outputSize: null }), job({ status: 'failed', sizeBytes: 100, outputSize: 10 }),
    ]);
    expect([savedFiles, savedBytes]).toEqual([2, 60]);
  });

  it('counts, finished, active and the fraction done', () => {
    const f = figures([
      job({ status: 'queued' }), job({ status: 'running', progress: 0.5 }), job({ status: 'paused', progress: 0.25 }),
      job({ status: 'done' }), job({ status: 'failed' }), job({ status: 'skipped' }), job({ status: 'cancelled' }),
    ], 1);
    expect([f.total, f.finished, f.active, f.counts.failed]).toEqual([7, 4, 2, 1]);
    expect(f.fraction).toBeCloseTo((0.5 + 0.25 + 4) / 7);
    expect(figures([], 1).fraction).toBe(0);
  });

  it.each([
    ['empty queue', [], false],
    ['two running jobs only', [job({ status: 'running' }), job({ status: 'running' })], false],
    ['two running and one queued', [job({ status: 'running' }), job({ status: 'running' }), job({})], true],
  ])('Clear all with %s: enabled %s', (_name, jobs, enabled) => {
    expect(canClearAll(figures(jobs, 1))).toBe(enabled);
  });
});

describe('texts of the tool page', () => {
  it.each([
    [{ added: 2, duplicates: 1, ignored: 0 }, 'Added 2 PDFs · 1 already in list', 'ok'],
    [{ added: 0, duplicates: 1, ignored: 0 }, 'Added 0 PDFs · 1 already in list', 'warn'],
    [{ added: 1, duplicates: 0, ignored: 1 }, 'Added 1 PDF · 1 not PDFs', 'ok'],
    [{ added: 1204, duplicates: 0, ignored: 3 }, 'Added 1,204 PDFs · 3 not PDFs', 'ok'],
  ])('adding %j shows %s', (result, text, tone) => {
    expect(addToast(result)).toEqual({ text, tone });
  });

  it.each([
    [{ done: 3, failed: 0, skipped: 0 }, 'Queue finished — 3 done', 'ok'],
    [{ done: 3, failed: 1, skipped: 2 }, 'Queue finished — 3 done, 1 failed, 2 skipped', 'warn'],
    [{ done: 0, failed: 0, skipped: 1 }, 'Queue finished — 0 done, 1 skipped', 'ok'],
  ])('finishing %j shows %s', (counts, text, tone) => {
    expect(finishedToast(counts)).toEqual({ text, tone });
  });

  it.each([
    [2.5, 4, '3/4'], [4, 4, '4/4'], [0, 4, '1/4'], [0, 1, null], [3, null, null], [7, 4, '4/4'],
  ])('stage step for %s of %s is %s', (current, total, text) => {
    expect(stepText(current, total)).toBe(text);
  });

  it.each([[0.001, '2.0%'], [0, '2.0%'], [0.4567, '45.7%'], [1, '100.0%']])('a progress of %s draws a %s bar', (p, w) => {
    expect(barWidth(p)).toBe(w);
  });

  it.each([
    ['an empty queued group blocks', [job({ inputs: [] }), job({ inputs: ['a', 'b'] })], 'A merge has no files. Add some or remove it.', null],
    ['one single-file group among two', [job({ inputs: ['a'] }), job({ inputs: ['a', 'b'] })], null, '1 merge has only one file and will just be copied.'],
    ['two single-file groups', [job({ inputs: ['a'] }), job({ inputs: ['b'] })], null, '2 merges have only one file and will just be copied.'],
    ['only that one group queued', [job({ inputs: ['a'] }), job({ status: 'done', inputs: ['c', 'd'] })], null, 'Only one file — nothing to merge. Add more files.'],
    ['done groups are not looked at', [job({ status: 'done', inputs: [] })], null, null],
  ])('merge start check: %s', (_name, jobs, block, warning) => {
    expect(mergeStartCheck(jobs)).toEqual({ block, warning });
  });

  it('sorts merge files by name in natural order and moves one file onto another place', () => {
    expect(sortByName(['/x/file10.pdf', '/y/File2.pdf', '/a/élan.pdf', '/a/Alpha.pdf'])).toEqual(
      ['/a/Alpha.pdf', '/a/élan.pdf', '/y/File2.pdf', '/x/file10.pdf']);
    expect(moveItem(['a', 'b', 'c'], 2, 0)).toEqual(['c', 'a', 'b']);
    expect(moveItem(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
    expect(moveItem(['a', 'b', 'c'], 1, 1)).toEqual(['a', 'b', 'c']);
  });
});

describe('the pending settings save', () => {
  afterEach(() => vi.useRealTimers());

  it('sends the whole last object 300 ms after the last edit', async () => {
    vi.useFakeTimers();
    const sent: unknown[] = [];
    const saver = new SettingsSaver(async (s) => { sent.push(s); });
    saver.edit({ a: 1 });
    vi.advanceTimersByTime(200);
    saver.edit({ a: 2, b: 1 });
    vi.advanceTimersByTime(SETTINGS_SAVE_MS - 1);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([{ a: 2, b: 1 }]);
    vi.advanceTimersByTime(1000);
    expect(sent).toHaveLength(1);
  });

  it('a flush sends the waiting edit at once, only once, and passes its refusal on', async () => {
    vi.useFakeTimers();
    const sent: unknown[] = [];
    const saver = new SettingsSaver((s) => { sent.push(s); return Promise.reject('Invalid settings: x'); });
    saver.edit({ a: 1 });
    await expect(saver.flush()).rejects.toBe('Invalid settings: x');
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual([{ a: 1 }]);
    await expect(saver.flush()).resolves.toBeUndefined();
  });

  it('a flush waits for a save already on its way', async () => {
    vi.useFakeTimers();
    let finish!: () => void;
    const saver = new SettingsSaver(() => new Promise<void>((ok) => { finish = ok; }));
    saver.edit({ a: 1 });
    vi.advanceTimersByTime(SETTINGS_SAVE_MS);
    let flushed = false;
    const flushing = saver.flush().then(() => { flushed = true; });
    await Promise.resolve();
    expect(flushed).toBe(false);
    finish();
    await flushing;
    expect(flushed).toBe(true);
  });
});
