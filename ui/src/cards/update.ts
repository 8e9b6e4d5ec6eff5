// What the update card shows, from the periodic checks, the installer's progress and the user's
// choices.
import type { UpdateInfo } from '../bridge/types';
import { reasonText } from '../bridge';
import { downloadPercent } from '../lib/format';

/** How often the app looks for a new version while it runs: every 6 hours. */
export const UPDATE_CHECK_MS = 21_600_000;

export type Install =
  | { kind: 'available' }
  | { kind: 'downloading'; downloaded: number; total: number | null }
  | { kind: 'installing' }
  | { kind: 'error'; message: string; restart: boolean }
  /** The "OCR is still running" question is open. */
  | { kind: 'confirm' };

export interface UpdateState {
  info: UpdateInfo | null;
  /** The version the user put off with "Later"; a newer one shows the card again. */
  dismissed: string | null;
  install: Install;
}

export type UpdateEvent =
  | { type: 'checked'; info: UpdateInfo | null }
  | { type: 'progress'; downloaded: number; total: number | null }
  | { type: 'later' }
  | { type: 'busy' }
  | { type: 'notNow' }
  | { type: 'install' }
  | { type: 'failed'; reason: unknown };

export const UPDATE_START: UpdateState = { info: null, dismissed: null, install: { kind: 'available' } };

/** A failed install that left the old program half replaced can only be mended by a restart. */
export const RESTART_NEEDED_PREFIX = 'Install failed';

export function updateReduce(state: UpdateState, event: UpdateEvent): UpdateState {
  switch (event.type) {
    case 'checked':
      return { ...state, info: event.info };
    case 'progress': {
      const total = typeof event.total === 'number' && event.total > 0 ? event.total : null;
      if (total !== null && event.downloaded >= total) return { ...state, install: { kind: 'installing' } };
      return { ...state, install: { kind: 'downloading', downloaded: event.downloaded, total } };
    }
    case 'later':
      return state.info ? { ...state, dismissed: state.info.version } : state;
    case 'busy':
      return { ...state, install: { kind: 'confirm' } };
    case 'notNow':
      return { ...state, install: { kind: 'available' } };
    case 'install':
      return { ...state, install: { kind: 'downloading', downloaded: 0, total: null } };
    case 'failed': {
      const message = reasonText(event.reason);
      return { ...state, install: { kind: 'error', message, restart: message.startsWith(RESTART_NEEDED_PREFIX) } };
    }
  }
}

export interface UpdateView {
  title: string;
  body:
    | { kind: 'error'; text: string }
    | { kind: 'progress'; percent: number; text: string }
    | { kind: 'current'; text: string };
  /** Only "Restart app" is offered. */
  restartOnly: boolean;
  primary: { label: string; disabled: boolean };
  later: boolean;
  confirm: boolean;
}

export function updateView(state: UpdateState): UpdateView | null {
  const { info, install } = state;
  if (!info || state.dismissed === info.version) return null;
  let body: UpdateView['body'];
  if (install.kind === 'error') body = { kind: 'error', text: install.message };
  else if (install.kind === 'installing') body = { kind: 'progress', percent: 100, text: 'Installing…' };
  else if (install.kind === 'downloading') {
    const percent = downloadPercent(install.downloaded, install.total, true);
    body = percent === null ? { kind: 'progress', percent: 0, text: 'Downloading…' } : { kind: 'progress', percent, text: `Downloading… ${percent}%` };
  } else body = { kind: 'current', text: `You have ${info.currentVersion}.` };
  const working = install.kind === 'downloading' || install.kind === 'installing';
  return {
    title: `Version ${info.version} is available`,
    body,
    restartOnly: install.kind === 'error' && install.restart,
    primary: { label: install.kind === 'error' ? 'Try again' : 'Update & restart', disabled: working },
    later: !working,
    confirm: install.kind === 'confirm',
  };
}
