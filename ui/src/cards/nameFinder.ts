// What the name-finder control shows, from the model's status, its progress events and the
// answers to Download and Delete.
import type { NameModelStatus } from '../bridge/types';
import { shownError } from '../lib/errors';
import { downloadSize } from '../lib/format';
import { downloadReduce, type DownloadEvent } from './download';

export interface FinderState {
  /** The model's status; null hides the control (not yet read, or the read failed). */
  status: NameModelStatus | null;
  percent: number;
  error: string | null;
}

export type FinderEvent =
  | DownloadEvent<NameModelStatus>
  | { type: 'download' }
  | { type: 'remove' }
  | { type: 'failed'; reason: unknown };

export const FINDER_START: FinderState = { status: null, percent: 0, error: null };

export function finderReduce(state: FinderState, event: FinderEvent): FinderState {
  switch (event.type) {
    case 'status':
    case 'progress':
      return downloadReduce(state, event);
    case 'download':
      return { error: null, percent: 0, status: state.status && { ...state.status, downloading: true } };
    case 'remove':
      return { ...state, error: null };
    case 'failed':
      // A cancelled download is no failure.
      return { ...state, error: shownError(event.reason) };
  }
}

export const FIND_NAMES = 'Find names automatically';
export const FINDER_INFO_LABEL = 'About finding names';
export const FINDER_INFO = 'Finds names of people, and more addresses, that you haven’t listed. It runs on this computer: your files are never sent anywhere. It misses some names and hides some words that aren’t names, so list the names that matter as well. Needs a one-time download and about 1 GB of memory while it runs.';

export type FinderView =
  | null
  | { installed: true; remove: string; error: string | null }
  | { installed: false; progress: { percent: number; text: string } | null; download: string; error: string | null };

export function finderView(state: FinderState): FinderView {
  const s = state.status;
  if (!s) return null;
  const size = downloadSize(s.sizeBytes);
  if (s.installed) return { installed: true, remove: `Delete the download (${size})`, error: state.error };
  const progress = s.downloading
    ? { percent: state.percent, text: state.percent >= 100 ? 'Checking…' : `Downloading… ${state.percent}%` }
    : null;
  return { installed: false, progress, download: `Download (${size})`, error: state.error };
}
