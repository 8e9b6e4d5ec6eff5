import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

export type InfoContent = string | { term: string; text: string }[];

export const POPOVER_WIDTH = 260;
const GAP = 8;
const ASSUMED_HEIGHT = 80;

/** Where the popover goes for a button's rectangle in a window of the given size. */
export function popoverPosition(button: { left: number; top: number; width: number; bottom: number },
  view: { width: number; height: number }, height = ASSUMED_HEIGHT): { left: number; top: number } {
  let left = button.left + button.width / 2 - POPOVER_WIDTH / 2;
  left = Math.min(left, view.width - GAP - POPOVER_WIDTH);
  left = Math.max(left, GAP);
  let top = button.bottom + GAP;
  if (top + height > view.height - GAP) top = button.top - GAP - height;
  return { left, top };
}

export function InfoPopover({ content, label = 'More info' }: { content: InfoContent; label?: string }) {
  const [hover, setHover] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const open = hover || pinned;

  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const place = (height?: number) =>
      setPos(popoverPosition(button.current!.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }, height));
    place();
    if (pop.current) place(pop.current.offsetHeight);
  }, [open]);

  // Escape closes the popover however it was opened; a pinned one also closes on a press outside
  // it and on any scroll. One opened by the pointer stays closed until the pointer comes back.
  useEffect(() => {
    if (!open) return;
    const close = () => { setPinned(false); setHover(false); };
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') close(); };
    window.addEventListener('keydown', onKey, true);
    if (!pinned) return () => window.removeEventListener('keydown', onKey, true);
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (button.current?.contains(t) || pop.current?.contains(t)) return;
      close();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('scroll', close, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('scroll', close, true);
    };
  }, [open, pinned]);

  return (
    <span class="info">
      <button ref={button} type="button" class="info-button" aria-label={label} aria-expanded={open}
        onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}
        onClick={(e) => { e.preventDefault(); e.stopPropagation(); setPinned((p) => !p); }}>i</button>
      {open && (
        <div ref={pop} class="popover" role="tooltip"
          style={pos ? { left: `${pos.left}px`, top: `${pos.top}px` } : { visibility: 'hidden' }}>
          {typeof content === 'string' ? content : (
            <dl>
              {content.map((c) => [<dt key={`t${c.term}`}>{c.term}</dt>, <dd key={`d${c.term}`}>{c.text}</dd>])}
            </dl>
          )}
        </div>
      )}
    </span>
  );
}
