// The one place that knows how the desktop shell carries messages. The shell registers a WebKit
// script message handler with reply named `qlx`: the page posts a plain object and gets a promise
// that resolves with the answer or rejects with the back end's error text. The shell delivers
// events by calling the page function `__qlx_event(name, payload)` with both as arguments.

export const HANDLER_NAME = 'qlx';
export const EVENT_FUNCTION = '__qlx_event';
export const LISTENING_FUNCTION = '__qlx_listening';

export type CommandMessage = { cmd: string; args: Record<string, unknown> };
export type DialogMessage = { dialog: 'dialog_open' | 'dialog_save' | 'dialog_confirm'; args: Record<string, unknown> };

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
    [EVENT_FUNCTION]?: (name: string, payload: unknown) => void;
    [LISTENING_FUNCTION]?: () => string[];
  }
}

/** Sends one message to the shell; rejects with the reason as text. */
export function post(message: CommandMessage | DialogMessage): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME];
  if (!handler) return Promise.reject('The app’s back end is not available');
  let sent: Promise<unknown>;
  try {
    sent = handler.postMessage(message);
  } catch (e) {
    return Promise.reject(reasonText(e));
  }
  return Promise.resolve(sent).catch((e: unknown) => Promise.reject(reasonText(e)));
}

/** WebKit rejects a reply promise with the shell's message; keep exactly that text. */
export function reasonText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) return String((reason as { message: unknown }).message);
  return String(reason);
}

/** Installs the page functions the shell calls; `deliver` runs the listeners synchronously. */
export function installEventFunctions(deliver: (name: string, payload: unknown) => void, listening: () => string[]) {
  if (typeof window === 'undefined') return;
  window[EVENT_FUNCTION] = deliver;
  window[LISTENING_FUNCTION] = listening;
}
