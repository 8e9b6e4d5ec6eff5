import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export type ModalSize = 'small' | 'log' | 'review';

/**
 * A modal over the whole window. `onDismiss` is what Escape and a click outside do; the quit
 * confirmation passes neither, so only its buttons close it.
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
  useEffect(() => {
    if (!onEscape) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onEscape();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onEscape]);
  return (
    <div class="modal-backdrop" onMouseDown={(e) => {
      if (onOutside && box.current && !box.current.contains(e.target as Node)) onOutside();
    }}>
      <div ref={box} role="dialog" aria-modal="true" aria-label={props.label}
        class={`modal modal-${props.size ?? 'small'} ${props.class ?? ''}`}>
        {props.children}
      </div>
    </div>
  );
}
