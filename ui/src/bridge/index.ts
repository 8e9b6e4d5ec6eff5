import { installEventFunctions, post, reasonText } from './transport';
import type {
  AddPathsResult, FileFilter, JobStatus, MatterSummary, NameModelStatus, RestoreResult, RuntimeInfo,
  RuntimeSetupStatus, Settings, Snapshot, ToolKey, UpdateInfo, UsageStatus,
} from './types';

export { reasonText };

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

function deliver(name: string, payload: unknown) {
  const set = listeners.get(name);
  if (!set) return;
  // A copy, so a handler that unsubscribes or subscribes does not change this delivery.
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`event ${name}:`, e);
    }
  }
}

function listening(): string[] {
  const names: string[] = [];
  for (const [name, set] of listeners) for (let i = 0; i < set.size; i++) names.push(name);
  return names;
}

installEventFunctions(deliver, listening);

/** Calls a back-end command; rejects with the back end's error text, unchanged. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ cmd, args }) as Promise<T>;
}

/** Listens to a back-end event; the promise gives the function that stops listening. */
export function listen<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  const h = handler as Handler;
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(h);
  let done = false;
  return Promise.resolve(() => {
    if (done) return;
    done = true;
    const current = listeners.get(name);
    current?.delete(h);
    if (current && current.size === 0) listeners.delete(name);
  });
}

export const engineEvent = (tool: ToolKey, topic: 'jobs' | 'meta' | 'finished') => `engine://${tool}/${topic}`;

/** The web view's file drag-and-drop, as the shell reports it (paths only on enter and drop). */
export const DRAG_EVENTS = {
  enter: 'app://drag-enter',
  over: 'app://drag-over',
  drop: 'app://drag-drop',
  leave: 'app://drag-leave',
} as const;
export interface DragPayload {
  paths?: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}
export interface ConfirmOptions {
  title: string;
  message: string;
  kind?: 'info' | 'warning';
  okLabel: string;
  cancelLabel: string;
}

function pathList(answer: unknown): string[] {
  if (typeof answer === 'string') return [answer];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === 'string');
  return [];
}

/** The shell's native dialogs; a cancelled dialog gives no paths (or null, or false). */
export const dialogs = {
  open: async (options: OpenDialogOptions): Promise<string[]> =>
    pathList(await post({ dialog: 'dialog_open', args: { multiple: false, directory: false, filters: [], ...options } })),
  save: async (options: SaveDialogOptions): Promise<string | null> => {
    const answer = await post({ dialog: 'dialog_save', args: { filters: [], ...options } });
    return typeof answer === 'string' && answer !== '' ? answer : null;
  },
  confirm: async (options: ConfirmOptions): Promise<boolean> =>
    (await post({ dialog: 'dialog_confirm', args: { kind: 'info', ...options } })) === true,
};

export type ToolCommands = ReturnType<typeof toolCommands>;

/** The per-tool command set: every call carries the tool's key. */
export function toolCommands(tool: ToolKey) {
  const call = <T = null>(cmd: string, args: Record<string, unknown> = {}) => invoke<T>(cmd, { tool, ...args });
  return {
    tool,
    get_snapshot: () => call<Snapshot | null>('get_snapshot'),
    add_paths: (paths: string[]) => call<AddPathsResult>('add_paths', { paths }),
    set_settings: (settings: Settings) => call('set_settings', { settings }),
    start: () => call('start'),
    pause: () => call('pause'),
    stop: () => call('stop'),
    cancel_jobs: (ids: number[]) => call('cancel_jobs', { ids }),
    retry_jobs: (ids: number[]) => call('retry_jobs', { ids }),
    retry_failed: () => call('retry_failed'),
    remove_jobs: (ids: number[]) => call('remove_jobs', { ids }),
    prioritize_jobs: (ids: number[]) => call('prioritize_jobs', { ids }),
    clear_jobs: (statuses: JobStatus[]) => call('clear_jobs', { statuses }),
    job_log: (id: number) => call<string[]>('job_log', { id }),
  };
}

/** The application command set. */
export const app = {
  runtime_info: () => invoke<RuntimeInfo>('runtime_info'),
  runtime_setup_status: () => invoke<RuntimeSetupStatus>('runtime_setup_status'),
  download_runtime: () => invoke('download_runtime'),
  import_runtime: (path: string) => invoke('import_runtime', { path }),
  cancel_runtime_download: () => invoke('cancel_runtime_download'),
  open_path: (path: string) => invoke('open_path', { path }),
  reveal_path: (path: string) => invoke('reveal_path', { path }),
  merge_reorder: (groupId: number, inputs: string[]) => invoke('merge_reorder', { groupId, inputs }),
  merge_move: (fromGroup: number, toGroup: number | null, paths: string[]) =>
    invoke('merge_move', { fromGroup, toGroup, paths }),
  merge_set_output: (groupId: number, path: string | null) => invoke('merge_set_output', { groupId, path }),
  page_counts: (paths: string[]) => invoke<(number | null)[]>('page_counts', { paths }),
  validate_ranges: (ranges: string) => invoke<number>('validate_ranges', { ranges }),
  save_redaction_report: (tool: ToolKey, ids: number[], path: string, when: string) =>
    invoke<number>('save_redaction_report', { tool, ids, path, when }),
  quit_app: () => invoke('quit_app'),
  restart_app: () => invoke('restart_app'),
  is_busy: () => invoke<boolean>('is_busy'),
  check_update: () => invoke<UpdateInfo | null>('check_update'),
  install_update: () => invoke('install_update'),
  name_model_status: () => invoke<NameModelStatus>('name_model_status'),
  download_name_model: () => invoke('download_name_model'),
  cancel_name_model: () => invoke('cancel_name_model'),
  remove_name_model: () => invoke('remove_name_model'),
  analytics_status: () => invoke<UsageStatus>('analytics_status'),
  set_analytics: (enabled: boolean) => invoke<UsageStatus>('set_analytics', { enabled }),
  matters_list: () => invoke<MatterSummary[]>('matters_list'),
  matter_create: (name: string) => invoke<MatterSummary>('matter_create', { name }),
  matter_forget: (id: string) => invoke('matter_forget', { id }),
  restore_text: (text: string, matter: string | null) => invoke<RestoreResult>('restore_text', { text, matter }),
  restore_save: (path: string, text: string) => invoke('restore_save', { path, text }),
};
