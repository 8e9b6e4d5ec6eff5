import { describe, expect, it } from 'vitest';
import type { Job } from '../../src/bridge/types';
import { applyJobs, applyLocalSettings, applyMeta, applySnapshot, emptyJobList, listedJobs } from '../../src/frame/jobList';
import { figures, figuresOf, tallyOf } from '../../src/page/figures';

const job = (id: number, status: Job['status'] = 'queued', progress = 0.5) =>
  ({ id, status, input: `/f/${id}.pdf`, sizeBytes: id * 1000, progress, activeMs: id * 10, outputSize: status === 'done' ? id * 400 : null }) as Job;
/** The figures the list keeps as it goes, and the same figures worked out afresh. */
const kept = (list: ReturnType<typeof emptyJobList>) => figuresOf(list.tally, listedJobs(list).length, 2);
const afresh = (list: ReturnType<typeof emptyJobList>) => figures(listedJobs(list), 2);
const meta = { state: 'idle' as const, fatal: null, settings: {} };
const ids = (list: ReturnType<typeof emptyJobList>) => listedJobs(list).map((j) => `${j.id}${j.status[0]}`);

describe('the job list kept from engine events', () => {
  it.each([
    ['a known id is replaced in place', { upserts: [job(2, 'done')], removed: [] }, ['1q', '2d', '3q']],
    ['a new id is appended', { upserts: [job(4)], removed: [] }, ['1q', '2q', '3q', '4q']],
    ['removals come first, so an id both removed and upserted moves to the end', { upserts: [job(1, 'running')], removed: [1] }, ['2q', '3q', '1r']],
    ['removing an unknown id changes nothing', { upserts: [], removed: [99] }, ['1q', '2q', '3q']],
    ['upserts keep their payload order', { upserts: [job(6), job(5)], removed: [2] }, ['1q', '3q', '6q', '5q']],
    ['a known id after a removed one is replaced in its new place', { upserts: [job(3, 'done'), job(4), job(4, 'running')], removed: [1] }, ['2q', '3d', '4r']],
  ])('%s', (_name, event, expected) => {
    const list = applySnapshot(emptyJobList(), { ...meta, jobs: [job(1), job(2), job(3)] });
    const before = list.version;
    applyJobs(list, event);
    expect(ids(list)).toEqual(expected);
    expect(list.version).toBe(before + 1);
    expect(kept(list)).toEqual(afresh(list));
    expect(list.tally).toEqual(tallyOf(listedJobs(list)));
  });

  it('the figures kept through a long run of events match the queue, with nothing left over at the end', () => {
    const list = applySnapshot(emptyJobList(), { ...meta, jobs: Array.from({ length: 50 }, (_, i) => job(i + 1)) });
    let seed = 7;
    const random = () => { seed = (seed * 16807) % 2147483647; return seed / 2147483647; };
    for (let round = 0; round < 500; round++) {
      const id = 1 + Math.floor(random() * 50);
      const status = (['queued', 'running', 'paused', 'done', 'failed'] as const)[Math.floor(random() * 5)];
      applyJobs(list, { upserts: [job(id, status, random())], removed: round % 97 === 0 ? [id + 1] : [] });
      expect(kept(list).counts).toEqual(afresh(list).counts);
      const { savedFiles, savedBytes } = tallyOf(listedJobs(list));
      expect([list.tally.savedFiles, list.tally.savedBytes]).toEqual([savedFiles, savedBytes]);
    }
    expect(kept(list).fraction).toBeCloseTo(afresh(list).fraction, 9);
    applyJobs(list, { upserts: listedJobs(list).map((j) => job(j.id, 'done')), removed: [] });
    expect(kept(list)).toEqual(afresh(list));
    expect(kept(list).fraction).toBe(1);
    expect(kept(list).remainingMs).toBeNull();
  });

  it('the listed jobs are a new array after a change of jobs and the same one after meta or settings', () => {
    const list = applySnapshot(emptyJobList(), { ...meta, jobs: [job(1), job(2)] });
    const first = listedJobs(list);
    applyMeta(list, { state: 'running', fatal: null, settings: {} });
    applyLocalSettings(list, { a: 1 });
    expect(listedJobs(list)).toBe(first);
    applyJobs(list, { upserts: [job(2, 'done')], removed: [] });
    expect(listedJobs(list)).not.toBe(first);
    // What was handed out before stays as it was.
    expect(first.map((j) => j.status)).toEqual(['queued', 'queued']);
  });

  it('a snapshot replaces the list and the meta record, and meta events replace meta unchanged', () => {
    const list = emptyJobList();
    applyJobs(list, { upserts: [job(9)], removed: [] });
    applySnapshot(list, { state: 'paused', fatal: 'x', settings: { a: 1 }, jobs: [job(1), job(2)] });
    expect(ids(list)).toEqual(['1q', '2q']);
    expect(list.meta).toEqual({ state: 'paused', fatal: 'x', settings: { a: 1 } });
    const next = { state: 'running' as const, fatal: null, settings: { b: 2 } };
    applyMeta(list, next);
    expect(list.meta).toBe(next);
  });
});
