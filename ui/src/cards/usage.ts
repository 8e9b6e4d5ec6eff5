// What the usage-data card, sidebar item and dialog show.
import type { UsageStatus } from '../bridge/types';

export interface UsageCardState {
  status: UsageStatus | null;
  open: boolean;
}

export type UsageEvent = { type: 'status'; status: UsageStatus } | { type: 'open' } | { type: 'close' };

export const USAGE_START: UsageCardState = { status: null, open: false };

export function usageReduce(state: UsageCardState, event: UsageEvent): UsageCardState {
  switch (event.type) {
    case 'status':
      return { ...state, status: event.status };
    case 'open':
      return { ...state, open: true };
    case 'close':
      return { ...state, open: false };
  }
}

export type UsageView = null | { kind: 'card' | 'item'; hint: 'On' | 'Off'; enabled: boolean; dialog: boolean };

export function usageView(state: UsageCardState): UsageView {
  const s = state.status;
  if (!s || s.available !== true) return null;
  return { kind: s.asked ? 'item' : 'card', hint: s.enabled ? 'On' : 'Off', enabled: s.enabled === true, dialog: state.open };
}
