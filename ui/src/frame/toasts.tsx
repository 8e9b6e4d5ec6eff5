import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

export type Tone = 'info' | 'ok' | 'warn' | 'error';
export interface Toast {
  id: number;
  text: string;
  tone: Tone;
}

export const TOAST_MS = 5000;

/** One page's toasts; each disappears 5 s after it was shown, seen or not. */
export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const push = useCallback((text: string, tone: Tone = 'info') => {
    const id = Date.now() + Math.random();
    setToasts((list) => [...list, { id, text, tone }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((list) => list.filter((t) => t.id !== id));
    }, TOAST_MS);
    timers.current.add(timer);
  }, []);
  return { toasts, push };
}

export function ToastStack({ toasts }: { toasts: Toast[] }) {
  if (toasts.length === 0) return null;
  return (
    <div class="toasts" role="status">
      {toasts.map((t) => (
        <div key={t.id} class={`toast toast-${t.tone}`}>{t.text}</div>
      ))}
    </div>
  );
}
