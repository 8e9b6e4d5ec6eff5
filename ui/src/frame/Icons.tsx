// Simple line drawings on a 24-unit grid.
import type { JSX } from 'preact';

const PATHS: Record<string, string> = {
  scan: 'M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3M8 9h8M8 12h8M8 15h5',
  merge: 'M5 5c0 6 7 6 7 11v4M19 5c0 6-7 6-7 11',
  split: 'M4 12h16M4 12l3-3M4 12l3 3M20 12l-3-3M20 12l-3 3',
  compress: 'M4 4l6 6M10 10V6M10 10H6M20 20l-6-6M14 14v4M14 14h4M20 4l-6 6M14 10V6M14 10h4M4 20l6-6M10 14v4M10 14H6',
  text: 'M6 5h12M12 5v14M9 19h6',
  key: 'M14.5 9.5a4.5 4.5 0 1 0-3.2 4.3L13 15.5h2v2h2v2h3v-3l-5.8-5.8c.2-.4.3-.8.3-1.2zM9 9h.01',
  file: 'M7 3h7l5 5v12a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zM14 3v5h5',
  clock: 'M12 7v5l3 2M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z',
  pause: 'M9 6v12M15 6v12',
  check: 'M5 12.5l4.5 4.5L19 7.5',
  skip: 'M6 6l7 6-7 6zM17 6v12',
  alert: 'M12 8v5M12 16.5v.01M12 3l9.5 17h-19z',
  cross: 'M6 6l12 12M18 6L6 18',
  folder: 'M3 7a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z',
  settings: 'M4 7h10M18 7h2M4 17h4M12 17h8M14 5v4M10 15v4',
  download: 'M12 4v11M7.5 10.5L12 15l4.5-4.5M5 20h14',
  up: 'M12 20V5M6 11l6-6 6 6',
  down: 'M12 4v15M6 13l6 6 6-6',
  grip: 'M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01',
  info: 'M12 11v6M12 7.5v.01M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z',
  chevron: 'M9 6l6 6-6 6',
  trash: 'M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13',
  copy: 'M8 8h11v12H8zM5 16V4h11',
  plus: 'M12 5v14M5 12h14',
  send: 'M4 12h14M13 6l6 6-6 6',
  open: 'M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5',
  retry: 'M4 12a8 8 0 1 0 2.3-5.7M4 4v4h4',
  log: 'M6 4h12v16H6zM9 8h6M9 12h6M9 16h4',
};

export type IconName = keyof typeof PATHS | string;

export function Icon({ name, size = 16, class: className }: { name: IconName; size?: number; class?: string }): JSX.Element {
  return (
    <svg class={`icon ${className ?? ''}`} width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={PATHS[name] ?? PATHS.file} />
    </svg>
  );
}
