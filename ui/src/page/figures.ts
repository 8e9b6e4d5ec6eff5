import type { AddPathsResult, FinishedEvent, Job, JobStatus, RunState } from '../bridge/types';
import type { Tone } from '../frame/toasts';
import { countNoun, grouped } from '../lib/format';

export const STATUSES: JobStatus[] = ['queued', 'running', 'paused', 'done', 'skipped', 'failed', 'cancelled'];
export const isActive = (s: JobStatus) => s === 'running' || s === 'paused';

export interface Figures {
  counts: Record<JobStatus, number>;
  total: number;
  finished: number;
  active: number;
  fraction: number;
  /** Milliseconds of work left, or null when there is too little to go on. */
  remainingMs: number | null;
}

/**
 * The sums behind a queue's figures. A job list keeps one up to date as jobs change (each change
 * takes the old job out and puts the new one in), so a burst that touches a few jobs of a long queue
 * does not go over all of them again.
 */
export interface Tally {
  queued: number;
  running: number;
  paused: number;
  done: number;
  skipped: number;
  failed: number;
  cancelled: number;
  /** Bytes of the queued jobs. */
  queuedBytes: number;
  /** Progress and bytes still to do of the running and paused jobs. */
  activeProgress: number;
  activeLeft: number;
  doneBytes: number;
  doneActiveMs: number;
  /** Done jobs whose output size is known, and the bytes their outputs are smaller by. */
  savedFiles: number;
  savedBytes: number;
}

export function emptyTally(): Tally {
  return {
    queued: 0, running: 0, paused: 0, done: 0, skipped: 0, failed: 0, cancelled: 0,
    queuedBytes: 0, activeProgress: 0, activeLeft: 0, doneBytes: 0, doneActiveMs: 0, savedFiles: 0, savedBytes: 0,
  };
}

const QUEUED = 0, RUNNING = 1, PAUSED = 2, DONE = 3, SKIPPED = 4, FAILED = 5, CANCELLED = 6, UNKNOWN = 7;
const STATUS_INDEX: Record<JobStatus, number> = {
  queued: QUEUED, running: RUNNING, paused: PAUSED, done: DONE, skipped: SKIPPED, failed: FAILED, cancelled: CANCELLED,
};

/**
 * What each job of a list adds to its tally, by the job's place in the list, as plain numbers. The
 * list takes a job's old share out when the job changes: reading the replaced job object itself
 * instead is much slower, since jobs read at different times rarely share one shape.
 */
export class Shares {
  private status = new Uint8Array(64);
  private sizeBytes = new Float64Array(64);
  private progress = new Float64Array(64);
  private activeMs = new Float64Array(64);
  /** Bytes the output is smaller by, for a done job whose output size is known; else -1. */
  private saved = new Float64Array(64);

  /** Records the share of `job` at place `i`, at most one past the last place recorded. */
  put(i: number, job: Job) {
    if (i >= this.status.length) this.grow();
    const status = STATUS_INDEX[job.status] ?? UNKNOWN;
    this.status[i] = status;
    this.sizeBytes[i] = job.sizeBytes;
    this.progress[i] = job.progress;
    this.activeMs[i] = job.activeMs;
    this.saved[i] = status === DONE && job.outputSize !== null ? Math.max(0, job.sizeBytes - job.outputSize) : -1;
  }

  /** Adds the share at place `i` to the tally (`sign` 1) or takes it out again (`sign` -1). */
  tally(t: Tally, i: number, sign: 1 | -1) {
    const size = this.sizeBytes[i];
    switch (this.status[i]) {
      case QUEUED:
        t.queued += sign;
        t.queuedBytes += sign * size;
        break;
      case RUNNING:
      case PAUSED: {
        if (this.status[i] === RUNNING) t.running += sign; else t.paused += sign;
        const progress = this.progress[i];
        t.activeProgress += sign * progress;
        t.activeLeft += sign * size * (1 - progress);
        // Fractions added and taken out again drift: with no active job left, their sums are zero.
        if (t.running + t.paused === 0) t.activeProgress = t.activeLeft = 0;
        break;
      }
      case DONE:
        t.done += sign;
        t.doneBytes += sign * size;
        t.doneActiveMs += sign * this.activeMs[i];
        if (this.saved[i] >= 0) {
          t.savedFiles += sign;
          t.savedBytes += sign * this.saved[i];
        }
        break;
      case SKIPPED: t.skipped += sign; break;
      case FAILED: t.failed += sign; break;
      case CANCELLED: t.cancelled += sign; break;
    }
  }

  private grow() {
    const bigger = <T extends Uint8Array | Float64Array>(a: T): T => {
      const b = new (a.constructor as new (n: number) => T)(a.length * 2);
      b.set(a);
      return b;
    };
    this.status = bigger(this.status);
    this.sizeBytes = bigger(this.sizeBytes);
    this.progress = bigger(this.progress);
    this.activeMs = bigger(this.activeMs);
    this.saved = bigger(this.saved);
  }
}

export function tallyOf(jobs: readonly Job[]): Tally {
  const t = emptyTally();
  const shares = new Shares();
  for (let i = 0; i < jobs.length; i++) {
    shares.put(i, jobs[i]);
    shares.tally(t, i, 1);
  }
  return t;
}

export function figuresOf(t: Tally, total: number, parallelFiles: number | undefined): Figures {
  const { queued, running, paused, done, skipped, failed, cancelled } = t;
  const finished = done + failed + skipped + cancelled;
  // Less than a byte left of the active jobs is what adding and taking out fractions leaves over.
  const remaining = t.queuedBytes + (t.activeLeft >= 0.5 ? t.activeLeft : 0);
  const parallel = parallelFiles && parallelFiles > 0 ? parallelFiles : 1;
  const remainingMs = done >= 2 && t.doneBytes > 0 && remaining > 0 ? (t.doneActiveMs / t.doneBytes) * remaining / parallel : null;
  return {
    counts: { queued, running, paused, done, skipped, failed, cancelled },
    total,
    finished,
    active: running + paused,
    fraction: total === 0 ? 0 : (finished + t.activeProgress) / total,
    remainingMs,
  };
}

export function figures(jobs: readonly Job[], parallelFiles: number | undefined): Figures {
  return figuresOf(tallyOf(jobs), jobs.length, parallelFiles);
}

export function addToast(result: AddPathsResult, noun = 'PDF'): { text: string; tone: Tone } {
  const parts = [`Added ${countNoun(result.added, noun)}`];
  if (result.duplicates) parts.push(`${grouped(result.duplicates)} already in list`);
  if (result.ignored) parts.push(`${grouped(result.ignored)} not ${noun}s`);
  return { text: parts.join(' · '), tone: result.added > 0 ? 'ok' : 'warn' };
}

export function finishedToast(counts: FinishedEvent): { text: string; tone: Tone } {
  let text = `Queue finished — ${grouped(counts.done)} done`;
  if (counts.failed) text += `, ${grouped(counts.failed)} failed`;
  if (counts.skipped) text += `, ${grouped(counts.skipped)} skipped`;
  return { text, tone: counts.failed ? 'warn' : 'ok' };
}

/** The step of a running stage: "3/4" for 2.5 of 4; none for a single-step stage. */
export function stepText(current: number, total: number | null): string | null {
  if (total === null || !(total > 1)) return null;
  const n = Math.min(total, Math.floor(current) + (current < total ? 1 : 0));
  return `${n}/${total}`;
}

/** The width of a job's progress bar in percent: never under 2 so a started job shows. */
export function barWidth(progress: number): string {
  return `${Math.max(2, Math.min(100, progress * 100)).toFixed(1)}%`;
}

export const canClearAll = (f: Figures) => f.total > 0 && f.active < f.total;
export const canClearFinished = (f: Figures) => f.counts.done + f.counts.skipped + f.counts.cancelled > 0;

export function canStart(f: Figures, runtimeOk: boolean, blocked: boolean): boolean {
  return (f.counts.queued > 0 || f.active > 0) && !blocked && runtimeOk;
}

export type FilterId = 'all' | 'queued' | 'active' | 'done' | 'failed' | 'skipped';
export const FILTERS: { id: FilterId; label: string; statuses: JobStatus[] | null }[] = [
  { id: 'all', label: 'All', statuses: null },
  { id: 'queued', label: 'Queued', statuses: ['queued'] },
  { id: 'active', label: 'Processing', statuses: ['running', 'paused'] },
  { id: 'done', label: 'Done', statuses: ['done'] },
  { id: 'failed', label: 'Failed', statuses: ['failed'] },
  { id: 'skipped', label: 'Skipped', statuses: ['skipped', 'cancelled'] },
];

export function filterCount(f: Figures, id: FilterId): number {
  const def = FILTERS.find((x) => x.id === id)!;
  return def.statuses ? def.statuses.reduce((n, s) => n + f.counts[s], 0) : f.total;
}

export function filterJobs(jobs: readonly Job[], filter: FilterId, search: string): Job[] {
  const statuses = FILTERS.find((x) => x.id === filter)!.statuses;
  const needle = search.trim().toLowerCase();
  if (!statuses && !needle) return jobs as Job[];
  return jobs.filter((j) => (!statuses || statuses.includes(j.status)) && (!needle || j.input.toLowerCase().includes(needle)));
}

export function leftOverText(queued: number): string {
  return `${countNoun(queued, 'file')} waiting from your last session. Press `;
}

export function mainButton(state: RunState): 'Pause' | 'Start' | 'Resume' {
  return state === 'running' ? 'Pause' : state === 'paused' ? 'Resume' : 'Start';
}
