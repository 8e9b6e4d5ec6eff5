import { useEffect, useRef, useState } from 'preact/hooks';
import type { ToolCommands } from '../bridge';
import type { Job } from '../bridge/types';
import { Icon } from '../frame/Icons';
import { Modal } from '../frame/Modal';
import { fileName } from '../lib/format';
import { isActive } from './figures';

export const LOG_POLL_MS = 1000;

export function lineTone(line: string): string {
  if (line.startsWith('[ERROR]') || line.startsWith('[FAILED]') || line.startsWith('[CRITICAL]')) return 'error';
  if (line.startsWith('[WARNING]')) return 'warn';
  if (line.startsWith('──')) return 'heading';
  return '';
}

/** A job's log lines; read when opened and every second while the job runs or is paused. */
export function LogViewer({ job, commands, onClose }: { job: Job | undefined; commands: ToolCommands; onClose: () => void }) {
  const [lines, setLines] = useState<string[]>([]);
  const body = useRef<HTMLPreElement>(null);
  const id = job?.id;
  const polling = job ? isActive(job.status) : false;

  useEffect(() => {
    // Another job's lines (or the last ones of this job) are never shown as this one's.
    setLines([]);
    if (id === undefined) return;
    let alive = true;
    const read = () => commands.job_log(id).then(
      (answer) => { if (alive && Array.isArray(answer)) setLines(answer); },
      // A failed read keeps the lines already shown.
      (e) => console.warn('job_log:', e));
    read();
    if (!polling) return () => { alive = false; };
    const timer = setInterval(read, LOG_POLL_MS);
    return () => { alive = false; clearInterval(timer); };
  }, [id, polling, commands]);

  useEffect(() => {
    if (body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [lines.length]);

  if (!job) return null;
  const title = fileName(job.input);
  return (
    <Modal size="log" label={title} onEscape={onClose} onOutside={onClose} class="log-viewer">
      <div class="modal-head">
        <h2 title={job.input}>{title}</h2>
        <button type="button" class="btn" onClick={() => navigator.clipboard?.writeText(lines.join('\n')).catch(() => {})}>
          <Icon name="copy" />Copy
        </button>
        <button type="button" class="btn icon-only" title="Close" aria-label="Close" onClick={onClose}><Icon name="cross" /></button>
      </div>
      {job.message && <div class={`banner ${job.status === 'failed' ? 'error' : 'info'}`}>{job.message}</div>}
      <pre ref={body} class="log-body selectable">
        {lines.length === 0
          ? <span class="muted">No log output (logs are kept for this session only).</span>
          : lines.map((line, i) => <div key={i} class={`log-line ${lineTone(line)}`}>{line}</div>)}
      </pre>
    </Modal>
  );
}
