// Reads the engine's events and snapshots as the page uses them. The back end is trusted to keep
// to its records, but one that does not (a status the page does not know, a count that is
// missing) must not break a page: a job whose status or id cannot be shown is left out, a missing
// number counts as 0, a missing text or list as none, and a record the page cannot use at all is
// dropped whole.
import type { FinishedEvent, Job, JobsEvent, MetaEvent, RunState, Settings, Snapshot } from '../bridge/types';

const STATUSES = new Set<string>(['queued', 'running', 'paused', 'done', 'skipped', 'failed', 'cancelled']);
const STATES = new Set<string>(['idle', 'running', 'paused']);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter(isText) : []);

const NUMBERS = ['sizeBytes', 'stageCurrent', 'progress', 'attempts', 'warnings', 'activeMs'] as const;
const NUMBERS_OR_NULL = ['stageTotal', 'pages', 'outputSize', 'startedAt', 'finishedAt'] as const;
const TEXTS_OR_NULL = ['name', 'groupDir', 'target', 'stage', 'output', 'message', 'errorKind'] as const;

function wellFormed(j: Record<string, unknown>): boolean {
  for (const k of NUMBERS) if (!isNumber(j[k])) return false;
  for (const k of NUMBERS_OR_NULL) if (j[k] !== null && !isNumber(j[k])) return false;
  for (const k of TEXTS_OR_NULL) if (j[k] !== null && !isText(j[k])) return false;
  return isText(j.input) && isText(j.baseDir) && Array.isArray(j.inputs) && Array.isArray(j.outputs);
}

/** A job as the page can show it, or null for one without a usable id or status. */
export function readJob(raw: unknown): Job | null {
  if (!isObject(raw) || !isNumber(raw.id) || !isText(raw.status) || !STATUSES.has(raw.status)) return null;
  // Nearly every job is well formed: that one is taken as it is, without a copy.
  if (wellFormed(raw)) return raw as unknown as Job;
  const job: Record<string, unknown> = { ...raw };
  for (const k of NUMBERS) if (!isNumber(job[k])) job[k] = 0;
  for (const k of NUMBERS_OR_NULL) if (!isNumber(job[k])) job[k] = null;
  for (const k of TEXTS_OR_NULL) if (!isText(job[k])) job[k] = null;
  job.input = isText(job.input) ? job.input : '';
  job.baseDir = isText(job.baseDir) ? job.baseDir : '';
  job.inputs = textList(job.inputs);
  job.outputs = textList(job.outputs);
  job.progress = Math.min(1, Math.max(0, job.progress as number));
  return job as unknown as Job;
}

function readJobs(raw: unknown): Job[] {
  if (!Array.isArray(raw)) return [];
  const jobs: Job[] = [];
  for (const item of raw) {
    const job = readJob(item);
    if (job) jobs.push(job);
    else console.warn('job left out:', item);
  }
  return jobs;
}

export function readJobsEvent(raw: unknown): JobsEvent | null {
  if (!isObject(raw)) return null;
  return { upserts: readJobs(raw.upserts), removed: Array.isArray(raw.removed) ? raw.removed.filter(isNumber) : [] };
}

/**
 * The run state, fatal text and settings of a meta event or snapshot. What is missing or not of
 * its kind is kept from `before` (the page's last record), else idle, no fatal text, no settings.
 */
export function readMeta(raw: unknown, before: MetaEvent | null): MetaEvent | null {
  if (!isObject(raw)) return null;
  const state: RunState = isText(raw.state) && STATES.has(raw.state) ? (raw.state as RunState) : before?.state ?? 'idle';
  const fatal = isText(raw.fatal) ? raw.fatal : raw.fatal === null ? null : before?.fatal ?? null;
  const settings = isObject(raw.settings) ? (raw.settings as Settings) : before?.settings;
  return { state, fatal, settings } as MetaEvent;
}

export function readSnapshot(raw: unknown, before: MetaEvent | null): Snapshot | null {
  const meta = readMeta(raw, before);
  if (!meta) return null;
  return { ...meta, jobs: readJobs((raw as Record<string, unknown>).jobs) };
}

export function readFinished(raw: unknown): FinishedEvent | null {
  if (!isObject(raw)) return null;
  const count = (v: unknown) => (isNumber(v) && v >= 0 ? v : 0);
  return { done: count(raw.done), failed: count(raw.failed), skipped: count(raw.skipped) };
}
