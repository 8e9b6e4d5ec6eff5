import type { Job } from '../../bridge/types';
import { countNoun, grouped } from '../../lib/format';

export interface Item {
  tag: string;
  count: number;
  distinct: number;
  pages: number[];
  how: { tag?: number; mask?: number; code?: number };
}
export interface FileLog {
  items: Item[];
  pageCount?: number;
  unreadPages?: number;
}

/** A done job's redaction record, or null. */
export function recordOf(job: Job): FileLog | null {
  if (job.status !== 'done') return null;
  const extra = job.extra as Record<string, unknown> | null;
  const log = extra && typeof extra === 'object' ? extra.redactionLog : null;
  if (!log || typeof log !== 'object' || Array.isArray(log)) return null;
  const items = Array.isArray((log as FileLog).items) ? (log as FileLog).items : [];
  return { ...(log as FileLog), items };
}

export const hiddenCount = (r: FileLog) => r.items.reduce((n, i) => n + (Number(i.count) || 0), 0);
export const unread = (r: FileLog) => (typeof r.unreadPages === 'number' ? r.unreadPages : 0);

export function typeLabel(tag: string): string {
  return tag === 'REDACTED' ? 'Your list of names and words' : tag === 'NAME' ? 'Names found automatically' : tag;
}

export function hiddenAs(how: Item['how']): string {
  const parts: string[] = [];
  if ((how?.tag ?? 0) > 0) parts.push(`${grouped(how.tag!)} as its type`);
  if ((how?.mask ?? 0) > 0) parts.push(`${grouped(how.mask!)} masked`);
  if ((how?.code ?? 0) > 0) parts.push(`${grouped(how.code!)} as a code`);
  return parts.join(', ');
}

/** What the Redacted column shows for a record. */
export function redactedCell(r: FileLog): { text: string; amber: boolean; title: string } {
  const n = hiddenCount(r);
  const amber = n === 0 || unread(r) > 0;
  const text = n === 0 ? 'none ⚠' : `${grouped(n)} hidden${unread(r) > 0 ? ' ⚠' : ''}`;
  return { text, amber, title: amber ? 'Check this file yourself' : 'What was hidden' };
}

export function totals(records: FileLog[]): { label: string; found: number; files: number }[] {
  const rows = new Map<string, { label: string; found: number; files: number }>();
  for (const r of records) {
    for (const item of r.items) {
      const label = typeLabel(item.tag);
      const row = rows.get(label) ?? { label, found: 0, files: 0 };
      row.found += Number(item.count) || 0;
      row.files += 1;
      rows.set(label, row);
    }
  }
  return [...rows.values()];
}

const itThem = (n: number) => (n === 1 ? 'it' : 'them');

export function reviewSummary(records: FileLog[]) {
  const pages = records.reduce((n, r) => n + (typeof r.pageCount === 'number' ? r.pageCount : 0), 0);
  const hidden = records.reduce((n, r) => n + hiddenCount(r), 0);
  const empty = records.filter((r) => hiddenCount(r) === 0).length;
  const unreadPages = records.reduce((n, r) => n + unread(r), 0);
  return {
    paragraph: `${countNoun(records.length, 'file')} · ${countNoun(pages, 'page')} · ${countNoun(hidden, 'item')} hidden. This shows the type, count and pages of what was hidden, never the values. It can miss things: open each file and check it.`,
    nothing: empty > 0 ? ` Nothing was found to hide in ${countNoun(empty, 'file')}: check ${itThem(empty)} yourself.` : null,
    unread: unreadPages > 0 ? `${countNoun(unreadPages, 'page')} had no text that could be read: check ${itThem(unreadPages)} yourself.` : null,
  };
}

/** The log's default place: beside the first reviewed job's output. */
export function defaultLogPath(job: Job | undefined): string {
  const out = job?.output;
  if (!out) return 'Redaction log.pdf';
  const i = Math.max(out.lastIndexOf('/'), out.lastIndexOf('\\'));
  return `${out.slice(0, i + 1)}Redaction log.pdf`;
}
