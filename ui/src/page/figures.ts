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

export function figures(jobs: readonly Job[], parallelFiles: number | undefined): Figures {
  // One plain loop with local counters: this runs on every change of queues of many thousands.
  let queued = 0, running = 0, paused = 0, done = 0, skipped = 0, failed = 0, cancelled = 0;
  let doneSum = 0;
  let doneBytes = 0;
  let doneActive = 0;
  let remaining = 0;
  for (let i = 0; i < jobs.length; i++) {
    const job = jobs[i];
    switch (job.status) {
      case 'queued':
        queued++;
        remaining += job.sizeBytes;
        break;
      case 'running':
      case 'paused':
        if (job.status === 'running') running++; else paused++;
        doneSum += job.progress;
        remaining += job.sizeBytes * (1 - job.progress);
        break;
      case 'done':
        done++;
        doneSum += 1;
        doneBytes += job.sizeBytes;
        doneActive += job.activeMs;
        break;
      case 'skipped': skipped++; doneSum += 1; break;
      case 'failed': failed++; doneSum += 1; break;
      case 'cancelled': cancelled++; doneSum += 1; break;
    }
  }
  const counts: Record<JobStatus, number> = { queued, running, paused, done, skipped, failed, cancelled };
  const total = jobs.length;
  const parallel = parallelFiles && parallelFiles > 0 ? parallelFiles : 1;
  const remainingMs = done >= 2 && doneBytes > 0 && remaining > 0 ? (doneActive / doneBytes) * remaining / parallel : null;
  return {
    counts,
    total,
    finished: done + failed + skipped + cancelled,
    active: running + paused,
    fraction: total === 0 ? 0 : doneSum / total,
    remainingMs,
  };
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
