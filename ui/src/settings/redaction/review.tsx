import type { Job, ToolKey } from '../../bridge/types';

export function hasRedactionRecord(_job: Job): boolean {
  return false;
}

export function RedactedCell(_props: { job: Job; onOpen: () => void }) {
  return <>—</>;
}

export function ReviewButton(_props: { count: number; onOpen: () => void }) {
  return null;
}

export function ReviewDialog(_props: { tool: ToolKey; jobs: Job[]; onClose: () => void }) {
  return null;
}
