import { useMemo, useState } from 'preact/hooks';
import { app, dialogs, reasonText } from '../../bridge';
import type { Job, ToolKey } from '../../bridge/types';
import { Icon } from '../../frame/Icons';
import { Modal } from '../../frame/Modal';
import { countNoun, fileName, grouped, pageRanges } from '../../lib/format';
import { defaultLogPath, hiddenAs, hiddenCount, recordOf, redactedCell, reviewSummary, totals, typeLabel, unread } from './record';

export const hasRedactionRecord = (job: Job) => recordOf(job) !== null;

export function RedactedCell({ job, onOpen }: { job: Job; onOpen: () => void }) {
  const record = recordOf(job);
  if (!record) return <>—</>;
  const cell = redactedCell(record);
  return (
    <button type="button" class={`link redacted${cell.amber ? ' warn' : ''}`} title={cell.title}
      onClick={(e) => { e.stopPropagation(); onOpen(); }}>{cell.text}</button>
  );
}

export function ReviewButton({ count, onOpen }: { count: number; onOpen: () => void }) {
  return (
    <button type="button" class="btn small" title="What was hidden in each file, and a PDF log of it" onClick={onOpen}>
      Review redactions ({grouped(count)})
    </button>
  );
}

/** What was hidden in the given jobs; keeps the jobs it was opened with. */
export function ReviewDialog({ tool, jobs, onClose }: { tool: ToolKey; jobs: Job[]; onClose: () => void }) {
  const [kept] = useState(jobs);
  const entries = useMemo(() => kept.map((job) => ({ job, record: recordOf(job)! })).filter((e) => e.record), [kept]);
  const records = entries.map((e) => e.record);
  const [saved, setSaved] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const summary = reviewSummary(records);
  const table = totals(records);

  const save = async () => {
    setError(null);
    try {
      const path = await dialogs.save({ defaultPath: defaultLogPath(entries[0]?.job), filters: [{ name: 'PDF', extensions: ['pdf'] }] });
      if (!path) return;
      await app.save_redaction_report(tool, entries.map((e) => e.job.id), path, new Date().toLocaleString());
      setSaved(path);
    } catch (e) {
      setSaved(null);
      setError(reasonText(e));
    }
  };

  const title = entries.length === 1 ? `Redactions in ${fileName(entries[0].job.input)}` : 'Review redactions';
  return (
    <Modal size="review" label={title} onEscape={onClose} onOutside={onClose} class="review">
      <div class="modal-head">
        <h2>{title}</h2>
        <button type="button" class="btn primary" disabled={entries.length === 0} onClick={save}>Save PDF log…</button>
        <button type="button" class="btn icon-only" title="Close" aria-label="Close" onClick={onClose}><Icon name="cross" /></button>
      </div>
      <div class="review-body">
        {saved && (
          <div class="banner info"><Icon name="check" />Saved {fileName(saved)}. <button type="button" class="link"
            onClick={() => app.reveal_path(saved).catch((e) => setError(reasonText(e)))}>Show in folder</button></div>
        )}
        {error && <div class="banner error selectable">{error}</div>}
        <p class="muted">{summary.paragraph}</p>
        {summary.nothing && <div class="banner error">{summary.nothing}</div>}
        {summary.unread && <div class="banner error">{summary.unread}</div>}
        {entries.length > 1 && table.length > 0 && (
          <table class="review-table totals">
            <thead><tr><th>Type</th><th>Found</th><th>Files</th></tr></thead>
            <tbody>{table.map((r) => <tr key={r.label}><td>{r.label}</td><td>{grouped(r.found)}</td><td>{grouped(r.files)}</td></tr>)}</tbody>
          </table>
        )}
        {entries.map(({ job, record }) => (
          <section key={job.id} class="review-file">
            <div class="review-file-head">
              <strong title={job.input}>{fileName(job.input)}</strong>
              <span class="muted">{typeof record.pageCount === 'number' ? `${countNoun(record.pageCount, 'page')} · ` : ''}{countNoun(hiddenCount(record), 'item')} hidden</span>
              {job.output && <button type="button" class="btn small" title="Open the redacted file" onClick={() => app.open_path(job.output!).catch((e) => setError(reasonText(e)))}>Open</button>}
            </div>
            {hiddenCount(record) === 0 && <p class="small warn">Nothing was found to hide: check this file yourself.</p>}
            {unread(record) > 0 && <p class="small warn">{countNoun(unread(record), 'page')} had no text that could be read: check them yourself.</p>}
            {record.items.length > 0 && (
              <table class="review-table">
                <thead><tr><th>Type</th><th>Found</th><th title="Different values among them">Different</th><th>Pages</th><th>Hidden as</th></tr></thead>
                <tbody>{record.items.map((item, i) => (
                  <tr key={i}><td>{typeLabel(item.tag)}</td><td>{grouped(item.count)}</td><td>{grouped(item.distinct)}</td>
                    <td>{pageRanges(Array.isArray(item.pages) ? item.pages : [])}</td><td>{hiddenAs(item.how)}</td></tr>
                ))}</tbody>
              </table>
            )}
          </section>
        ))}
      </div>
    </Modal>
  );
}
