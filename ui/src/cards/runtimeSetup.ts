// What the OCR engine banner shows, from the installer's status, its progress events and the
// user's own Download or import.
import type { RuntimeSetupStatus } from '../bridge/types';
import { CANCELLED } from '../lib/errors';
import { downloadSize } from '../lib/format';
import { downloadReduce, type DownloadEvent } from './download';

export interface BannerState {
  /** The installer's status; null while it is unknown (not yet read, or the read failed). */
  status: RuntimeSetupStatus | null;
  percent: number;
}

export type BannerEvent =
  | DownloadEvent<RuntimeSetupStatus>
  /** Download or import pressed: shown as downloading at once, before the back end says so. */
  | { type: 'start' };

export const BANNER_START: BannerState = { status: null, percent: 0 };

export function bannerReduce(state: BannerState, event: BannerEvent): BannerState {
  if (event.type === 'start') return { percent: 0, status: state.status && { ...state.status, downloading: true, error: null } };
  return downloadReduce(state, event);
}

export const NOT_AVAILABLE = 'Processing engine not available.';

export type BannerView =
  | { kind: 'unavailable'; text: string }
  | {
      kind: 'setup';
      failed: boolean;
      headline: string;
      detail: string;
      /** While downloading: the bar's percentage and the text beside Cancel. */
      progress: { percent: number; text: string } | null;
      /** The tooltip of "Load from a file…". */
      url: string | null;
    };

/** `runtimeError` is the runtime information's own message, shown when nothing can be downloaded. */
export function bannerView(state: BannerState, runtimeError: string | null): BannerView {
  const s = state.status;
  if (!s || !s.needed) return { kind: 'unavailable', text: runtimeError ?? '' };
  const size = downloadSize(s.sizeBytes);
  const failed = !s.downloading && s.error !== null && s.error !== CANCELLED;
  if (s.downloading) {
    return {
      kind: 'setup',
      failed: false,
      headline: `Downloading the OCR engine (${size})`,
      detail: 'This happens once, after installing or updating. Your files stay on this computer.',
      progress: { percent: state.percent, text: state.percent >= 100 ? 'Checking and unpacking…' : `${state.percent}%` },
      url: s.url,
    };
  }
  return {
    kind: 'setup',
    failed,
    headline: failed ? 'The OCR engine didn’t download.' : `The OCR engine (${size}) needs downloading.`,
    detail: failed ? (s.error ?? '') : 'It’s needed once, after installing or updating.',
    progress: null,
    url: s.url,
  };
}
