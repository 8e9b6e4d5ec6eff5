import { createContext } from 'preact';
import type { RuntimeInfo, RunState, ToolKey } from '../bridge/types';

export type PageId = ToolKey | 'restore';

export interface ToolStatus {
  state: RunState;
  fraction: number;
  active: number;
  failed: number;
}

export interface Frame {
  runtime: RuntimeInfo | null;
  activePage: PageId;
  sendTo: (tool: ToolKey, paths: string[]) => void;
  reportStatus: (tool: ToolKey, status: ToolStatus) => void;
}

export const FrameContext = createContext<Frame>({
  runtime: null,
  activePage: 'ocr',
  sendTo: () => {},
  reportStatus: () => {},
});
