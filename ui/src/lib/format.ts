// Display formats shared by every page.

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'];

export function fileSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '—';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${SIZE_UNITS[unit]}`;
}

export function downloadSize(bytes: number): string {
  return `${Math.round(bytes / 1_000_000)} MB`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function duration(ms: number): string {
  // The seconds are rounded first, so 59.6 s reads as a whole minute.
  const total = Math.round(ms / 1000);
  if (total < 60) return `${total}s`;
  const minutes = Math.floor(total / 60);
  if (minutes < 60) return `${minutes}m ${two(total % 60)}s`;
  return `${Math.floor(minutes / 60)}h ${two(minutes % 60)}m`;
}

// One formatter for the whole page: toLocaleString builds a new one on every call.
const digits = new Intl.NumberFormat();

export function grouped(n: number): string {
  return digits.format(n);
}

export function countNoun(n: number, noun: string): string {
  return `${grouped(n)} ${noun}${n === 1 ? '' : 's'}`;
}

function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
}

export function fileName(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

export function folderOf(path: string): string {
  const i = lastSeparator(path);
  return i < 0 ? '' : path.slice(0, i);
}

const USER_FOLDER = /^(?:\/Users\/[^/]+|\/home\/[^/]+|[A-Za-z]:\\Users\\[^\\]+)(?=$|[/\\])/;

export function shortPath(path: string): string {
  return path.replace(USER_FOLDER, '~');
}

export function pageRanges(pages: readonly number[]): string {
  const sorted = [...new Set(pages)].sort((a, b) => a - b);
  const runs: string[] = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    runs.push(i === j ? String(sorted[i]) : `${sorted[i]}-${sorted[j]}`);
    i = j + 1;
  }
  return runs.join(', ');
}

/** A percentage of a fraction for widths and tooltips: 0.4 → 40. */
export function percent(fraction: number): number {
  return Math.round(fraction * 100);
}

/**
 * How far a download is, in percent of its total (0..100), or null when the total is not known.
 * The whole part by default, so 100 % shows only once every byte is there; `round` rounds instead
 * (the update card's way).
 */
export function downloadPercent(downloaded: number, total: number | null | undefined, round = false): number | null {
  if (typeof total !== 'number' || !Number.isFinite(total) || total <= 0) return null;
  if (typeof downloaded !== 'number' || !Number.isFinite(downloaded)) return 0;
  const percent = (downloaded / total) * 100;
  return Math.max(0, Math.min(100, round ? Math.round(percent) : Math.floor(percent)));
}
