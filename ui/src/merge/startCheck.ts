import type { Job } from '../bridge/types';

export interface StartCheck {
  block: string | null;
  warning: string | null;
}

/** What the Merge page says before Start, from its queued groups only. */
export function mergeStartCheck(jobs: readonly Job[]): StartCheck {
  const queued = jobs.filter((j) => j.status === 'queued');
  if (queued.some((j) => j.inputs.length === 0)) return { block: 'A merge has no files. Add some or remove it.', warning: null };
  const single = queued.filter((j) => j.inputs.length === 1).length;
  if (single === 0) return { block: null, warning: null };
  if (single === 1 && queued.length === 1) return { block: null, warning: 'Only one file — nothing to merge. Add more files.' };
  return { block: null, warning: `${single} merge${single === 1 ? ' has' : 's have'} only one file and will just be copied.` };
}
