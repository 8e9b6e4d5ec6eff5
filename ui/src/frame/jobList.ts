import type { Job, JobsEvent, MetaEvent, Snapshot } from '../bridge/types';

/**
 * One tool's job list as the page keeps it: a map plus a display order, so an event that touches
 * a few jobs of a long queue is applied without rebuilding anything. The functions below change
 * the list in place and bump `version`, which is what the page watches.
 */
export interface JobList {
  jobs: Map<number, Job>;
  order: number[];
  meta: MetaEvent | null;
  version: number;
}

export function emptyJobList(): JobList {
  return { jobs: new Map(), order: [], meta: null, version: 0 };
}

export function applySnapshot(list: JobList, snapshot: Snapshot): JobList {
  list.jobs = new Map();
  list.order = [];
  for (const job of snapshot.jobs ?? []) {
    if (!list.jobs.has(job.id)) list.order.push(job.id);
    list.jobs.set(job.id, job);
  }
  list.meta = { state: snapshot.state, fatal: snapshot.fatal, settings: snapshot.settings };
  list.version++;
  return list;
}

export function applyJobs(list: JobList, event: JobsEvent): JobList {
  const removed = event.removed ?? [];
  if (removed.length > 0) {
    const gone = new Set<number>();
    for (const id of removed) if (list.jobs.delete(id)) gone.add(id);
    if (gone.size > 0) list.order = list.order.filter((id) => !gone.has(id));
  }
  for (const job of event.upserts ?? []) {
    if (!list.jobs.has(job.id)) list.order.push(job.id);
    list.jobs.set(job.id, job);
  }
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

export function listedJobs(list: JobList): Job[] {
  const out: Job[] = new Array(list.order.length);
  for (let i = 0; i < list.order.length; i++) out[i] = list.jobs.get(list.order[i])!;
  return out;
}
