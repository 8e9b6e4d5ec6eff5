import type { Job, JobsEvent, MetaEvent, Snapshot } from '../bridge/types';
import { emptyTally, Shares, type Tally } from '../page/figures';

/**
 * One tool's job list as the page keeps it: a map plus a display order, so an event that touches
 * a few jobs of a long queue is applied without rebuilding anything. The functions below change
 * the list in place and bump `version`, which is what the page watches.
 */
export interface JobList {
  jobs: Map<number, Job>;
  order: number[];
  /**
   * The jobs in display order. Never changed once handed out: a change of the jobs makes a new
   * array, anything else (meta, settings) keeps it, so what is derived from it can be kept too.
   */
  listed: Job[];
  /** Where each id is in `order` and `listed`. */
  at: Map<number, number>;
  /** The sums behind the page's figures, kept up to date with `listed`, and each job's share of them. */
  tally: Tally;
  shares: Shares;
  meta: MetaEvent | null;
  version: number;
}

export function emptyJobList(): JobList {
  return { jobs: new Map(), order: [], listed: [], at: new Map(), tally: emptyTally(), shares: new Shares(), meta: null, version: 0 };
}

/** Lists the jobs of `order` afresh: only when ids went away, which moves the ones after them. */
function relist(list: JobList) {
  list.listed = new Array(list.order.length);
  list.at = new Map();
  list.shares = new Shares();
  list.tally = emptyTally();
  for (let i = 0; i < list.order.length; i++) {
    const job = list.jobs.get(list.order[i])!;
    list.listed[i] = job;
    list.at.set(list.order[i], i);
    list.shares.put(i, job);
    list.shares.tally(list.tally, i, 1);
  }
}

/** Puts the upserts in: a known id keeps its place, a new one goes to the end. */
function upsert(list: JobList, upserts: readonly Job[]) {
  const listed = list.listed.slice();
  for (const job of upserts) {
    let i = list.at.get(job.id);
    if (i === undefined) {
      i = list.order.length;
      list.at.set(job.id, i);
      list.order.push(job.id);
      listed.push(job);
    } else {
      list.shares.tally(list.tally, i, -1);
      listed[i] = job;
    }
    list.shares.put(i, job);
    list.shares.tally(list.tally, i, 1);
    list.jobs.set(job.id, job);
  }
  list.listed = listed;
}

export function applySnapshot(list: JobList, snapshot: Snapshot): JobList {
  list.jobs = new Map();
  list.order = [];
  list.listed = [];
  list.at = new Map();
  list.tally = emptyTally();
  list.shares = new Shares();
  upsert(list, snapshot.jobs ?? []);
  list.meta = { state: snapshot.state, fatal: snapshot.fatal, settings: snapshot.settings };
  list.version++;
  return list;
}

export function applyJobs(list: JobList, event: JobsEvent): JobList {
  const removed = event.removed ?? [];
  if (removed.length > 0) {
    const gone = new Set<number>();
    for (const id of removed) if (list.jobs.delete(id)) gone.add(id);
    if (gone.size > 0) {
      list.order = list.order.filter((id) => !gone.has(id));
      relist(list);
    }
  }
  upsert(list, event.upserts ?? []);
  list.version++;
  return list;
}

export function applyMeta(list: JobList, meta: MetaEvent): JobList {
  list.meta = meta;
  list.version++;
  return list;
}

/** The page's own edit of the settings, shown at once until the back end sends the stored ones. */
export function applyLocalSettings(list: JobList, settings: MetaEvent['settings']): JobList {
  if (!list.meta) return list;
  list.meta = { ...list.meta, settings };
  list.version++;
  return list;
}

/** The jobs in display order: the same array until the jobs change (see `listed`). */
export function listedJobs(list: JobList): readonly Job[] {
  return list.listed;
}
