import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export type ModalSize = 'small' | 'log' | 'review';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) =>
    !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0);
}

/**
 * A modal over the whole window. It takes the keyboard while open: focus moves into it (onto the
 * element marked `data-autofocus`, else its first control), Tab and Shift+Tab stay inside, and
 * when it closes focus goes back to where it was. `onEscape` is the dialog's safe answer;
 * `onOutside` what a click outside does (nothing when not given).
 */
export function Modal(props: {
  size?: ModalSize;
  label: string;
  onEscape?: () => void;
  onOutside?: () => void;
  children: ComponentChildren;
  class?: string;
}) {
  const { onEscape, onOutside } = props;
  const box = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const el = box.current!;
    const before = document.activeElement as HTMLElement | null;
    const first = el.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(el)[0] ?? el;
    first.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        escape.current?.();
      } else if (e.key === 'Tab') {
        const stops = focusables(el);
        e.preventDefault();
        if (stops.length === 0) {
          el.focus();
          return;
        }
        const at = stops.indexOf(document.activeElement as HTMLElement);
        const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
        stops[next].focus();
      }
    };
    // Focus that lands behind the dialog (a click through, a script) comes back into it.
    const onFocusIn = (e: FocusEvent) => {
      if (!el.contains(e.target as Node)) (focusables(el)[0] ?? el).focus();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn);
      if (before && before.isConnected && before !== document.body) before.focus();
    };
  }, []);

  return (
    <div class="modal-backdrop" onMouseDown={(e) => {
      if (onOutside && box.current && !box.current.contains(e.target as Node)) onOutside();
    }}>
      <div ref={box} role="dialog" aria-modal="true" aria-label={props.label} tabIndex={-1}
        class={`modal modal-${props.size ?? 'small'} ${props.class ?? ''}`}>
        {props.children}
      </div>
    </div>
  );
}
