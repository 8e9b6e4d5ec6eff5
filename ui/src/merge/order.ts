import { fileName } from '../lib/format';

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export const sortByName = (paths: readonly string[]) => [...paths].sort((a, b) => collator.compare(fileName(a), fileName(b)));

/** Moves the item at `from` to the position of the item at `to`; the others keep their order. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return [...list];
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}
