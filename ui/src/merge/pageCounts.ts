import { useEffect, useState } from 'preact/hooks';
import { app } from '../bridge';

/**
 * Page counts of merge inputs, kept until the app closes and never refreshed: null marks a file
 * whose count could not be read.
 */
const known = new Map<string, number | null>();
const asking = new Set<string>();
const waiting = new Set<() => void>();

export function pageCount(path: string): number | null | undefined {
  return known.get(path);
}

export function askPageCounts(paths: readonly string[]) {
  const wanted = [...new Set(paths)].filter((p) => !known.has(p) && !asking.has(p));
  if (wanted.length === 0) return;
  wanted.forEach((p) => asking.add(p));
  const settle = (answer: unknown) => {
    const list = Array.isArray(answer) ? answer : [];
    wanted.forEach((p, i) => {
      const n = list[i];
      known.set(p, typeof n === 'number' ? n : null);
      asking.delete(p);
    });
    [...waiting].forEach((redraw) => redraw());
  };
  app.page_counts(wanted).then(settle, () => settle(null));
}

/** Asks for the counts the list lacks and redraws when they come. */
export function usePageCounts(paths: readonly string[]) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const redraw = () => setTick((t) => t + 1);
    waiting.add(redraw);
    return () => { waiting.delete(redraw); };
  }, []);
  useEffect(() => askPageCounts(paths), [paths]);
}

export function totalPages(paths: readonly string[]): number | null {
  let sum = 0;
  for (const p of paths) {
    const n = known.get(p);
    if (typeof n !== 'number') return null;
    sum += n;
  }
  return sum;
}
