// What the two download cards share: a status read when built and after every change, and a
// percentage that follows the download's progress events.
import type { DownloadProgress } from '../bridge/types';
import { downloadPercent } from '../lib/format';

export type DownloadEvent<T> =
  | { type: 'status'; status: T | null }
  | { type: 'progress'; downloaded: number; total: number | null };

/** The status or percentage an event brings; a progress event without a total changes nothing. */
export function downloadReduce<S extends { status: T | null; percent: number }, T>(state: S, event: DownloadEvent<T>): S {
  if (event.type === 'status') return { ...state, status: event.status };
  const percent = downloadPercent(event.downloaded, event.total);
  return percent === null ? state : { ...state, percent };
}

/** Asks for the status; one that cannot be read counts as none. */
export function readStatus<T>(read: () => Promise<T>, to: (event: DownloadEvent<T>) => void) {
  read().then((status) => to({ type: 'status', status: status ?? null }), () => to({ type: 'status', status: null }));
}

/**
 * Reads the status now and whenever `changed` arrives, and follows `progress`; gives the
 * subscriptions for `useCardState`.
 */
export function followDownload<T>(read: () => Promise<T>, progress: string, changed: string,
  to: (event: DownloadEvent<T>) => void): [string, (payload: any) => void][] {
  readStatus(read, to);
  return [
    [progress, (p: DownloadProgress | null) => { if (p) to({ type: 'progress', downloaded: p.downloaded, total: p.total }); }],
    [changed, () => readStatus(read, to)],
  ];
}
