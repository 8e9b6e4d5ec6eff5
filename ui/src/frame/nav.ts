import type { PageId } from './context';

export interface NavEntry {
  id: PageId;
  label: string;
  icon: string;
}

export const NAV_ENTRIES: NavEntry[] = [
  { id: 'ocr', label: 'Bulk OCR', icon: 'scan' },
  { id: 'merge', label: 'Merge', icon: 'merge' },
  { id: 'split', label: 'Split', icon: 'split' },
  { id: 'compress', label: 'Compress', icon: 'compress' },
  { id: 'extract', label: 'Extract text', icon: 'text' },
  { id: 'restore', label: 'Restore', icon: 'key' },
];

/** The page shown first: the address fragment when it names one, else Bulk OCR. */
export function initialPage(hash: string): PageId {
  const id = hash.startsWith('#') ? hash.slice(1) : hash;
  return NAV_ENTRIES.some((e) => e.id === id) ? (id as PageId) : 'ocr';
}
