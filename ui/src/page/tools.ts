import type { Job, ToolKey } from '../bridge/types';

export type ColumnKey = 'pages' | 'sizeChange' | 'size' | 'sizes' | 'textPages' | 'parts' | 'files' | 'mergedPages' | 'redacted';

export interface RowAction {
  label: string;
  tool: ToolKey;
  paths: string[];
}

export interface ToolDef {
  key: ToolKey;
  title: string;
  subtitle: string;
  icon: string;
  columns: ColumnKey[];
  emptyText: string;
  rowAction: (job: Job) => RowAction | null;
  summary: 'redactions' | 'saved' | null;
}

const extraNumber = (job: Job, key: string): number | null => {
  const extra = job.extra;
  if (extra && typeof extra === 'object' && typeof (extra as Record<string, unknown>)[key] === 'number') {
    return (extra as Record<string, number>)[key];
  }
  return null;
};
export { extraNumber };

export const COLUMN_WIDTHS: Record<ColumnKey, number> = {
  pages: 52, sizeChange: 76, size: 76, sizes: 150, textPages: 84, parts: 60, files: 56, mergedPages: 60, redacted: 92,
};
export const COLUMN_HEADERS: Record<ColumnKey, string> = {
  pages: 'Pages', sizeChange: 'Size', size: 'Size', sizes: 'Size', textPages: 'Text pages', parts: 'Parts', files: 'Files',
  mergedPages: 'Pages', redacted: 'Redacted',
};

export const TOOLS: Record<ToolKey, ToolDef> = {
  ocr: {
    key: 'ocr', title: 'Bulk OCR', subtitle: 'Make scanned PDFs searchable', icon: 'scan',
    columns: ['pages', 'sizeChange', 'redacted'],
    emptyText: 'Folders are scanned recursively. Hundreds of files are fine — the queue survives pauses, errors and restarts.',
    rowAction: (job) => job.status === 'done' && job.output && /\.pdf$/i.test(job.output)
      ? { label: 'Send to Compress', tool: 'compress', paths: [job.output] } : null,
    summary: 'redactions',
  },
  merge: {
    key: 'merge', title: 'Merge', subtitle: 'Combine PDFs into one', icon: 'merge',
    columns: ['files', 'mergedPages', 'size'],
    emptyText: 'Files are merged in name order; drag to reorder. To make one merged PDF per folder, choose it in Settings.',
    rowAction: () => null,
    summary: null,
  },
  split: {
    key: 'split', title: 'Split', subtitle: 'Cut PDFs into smaller files', icon: 'split',
    columns: ['pages', 'parts', 'size'],
    emptyText: 'Split every few pages, by page ranges, page by page, or at each bookmark. Originals are never changed.',
    rowAction: (job) => job.status === 'done' && job.outputs.length > 1
      ? { label: 'Send the parts to Merge', tool: 'merge', paths: job.outputs } : null,
    summary: null,
  },
  compress: {
    key: 'compress', title: 'Compress', subtitle: 'Make PDFs smaller', icon: 'compress',
    columns: ['sizes'],
    emptyText: 'Scans and image-heavy PDFs shrink the most. A file is never replaced by a bigger one.',
    rowAction: () => null,
    summary: 'saved',
  },
  extract: {
    key: 'extract', title: 'Extract text', subtitle: 'Save the text of PDFs as .txt files', icon: 'text',
    columns: ['textPages', 'size', 'redacted'],
    emptyText: 'Each PDF\'s text is saved as a .txt file. Scanned PDFs need Bulk OCR first.',
    rowAction: (job) => (job.status === 'skipped' && job.errorKind === 'no_text') || (job.status === 'done' && (extraNumber(job, 'pagesWithoutText') ?? 0) > 0)
      ? { label: 'Send to Bulk OCR', tool: 'ocr', paths: [job.input] } : null,
    summary: 'redactions',
  },
};

export const EMPTY_HEADING = 'Drop PDFs or folders here';
export const PDF_FILTER = { name: 'PDF', extensions: ['pdf', 'PDF'] };
