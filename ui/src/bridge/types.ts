// The records the back end sends, as the page reads them.

export type ToolKey = 'ocr' | 'merge' | 'split' | 'compress' | 'extract';
export const TOOL_KEYS: readonly ToolKey[] = ['ocr', 'merge', 'split', 'compress', 'extract'];

export type JobStatus = 'queued' | 'running' | 'paused' | 'done' | 'skipped' | 'failed' | 'cancelled';
export type RunState = 'idle' | 'running' | 'paused';

export interface Job {
  id: number;
  input: string;
  inputs: string[];
  name: string | null;
  groupDir: string | null;
  target: string | null;
  baseDir: string;
  sizeBytes: number;
  status: JobStatus;
  stage: string | null;
  stageCurrent: number;
  stageTotal: number | null;
  pages: number | null;
  progress: number;
  output: string | null;
  outputs: string[];
  outputSize: number | null;
  extra: unknown;
  message: string | null;
  errorKind: string | null;
  attempts: number;
  warnings: number;
  startedAt: number | null;
  finishedAt: number | null;
  activeMs: number;
}

/** A tool's settings object as the back end stores it; the panels edit known keys only. */
export type Settings = Record<string, unknown>;

export interface MetaEvent {
  state: RunState;
  fatal: string | null;
  settings: Settings;
}

export interface Snapshot extends MetaEvent {
  jobs: Job[];
}

export interface JobsEvent {
  upserts: Job[];
  removed: number[];
}

export interface FinishedEvent {
  done: number;
  failed: number;
  skipped: number;
}

export interface AddPathsResult {
  added: number;
  duplicates: number;
  ignored: number;
}

export interface RuntimeInfo {
  ok: boolean;
  root: string | null;
  error: string | null;
  ocrmypdf: string | null;
  tesseract: string | null;
  languages: string[];
  supportsSuspend: boolean;
}

export interface RuntimeSetupStatus {
  needed: boolean;
  downloading: boolean;
  sizeBytes: number;
  url: string | null;
  error: string | null;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

export interface NameModelStatus {
  installed: boolean;
  downloading: boolean;
  sizeBytes: number;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
}

export interface UsageStatus {
  available: boolean;
  enabled: boolean;
  asked: boolean;
}

export interface MatterSummary {
  id: string;
  name: string;
  created: number;
  lastUsed: number;
  kinds: Record<string, number>;
  files: number;
  damaged?: boolean;
}

export type RestorePiece =
  | { type: 'text'; text: string }
  | { type: 'value'; text: string; code: string }
  | { type: 'unknown'; text: string };

export interface RestoreResult {
  matter: MatterSummary;
  pieces: RestorePiece[];
  text: string;
  restored: number;
  unknown: string[];
}

export interface FileFilter {
  name: string;
  extensions: string[];
}
