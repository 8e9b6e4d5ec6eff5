import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Job, JobStatus, RunState } from '../bridge/types';
import { Icon } from '../frame/Icons';
import { pure } from '../lib/pure';
import { countNoun, duration, fileName, fileSize, folderOf, grouped, shortPath } from '../lib/format';
import { barWidth, isActive, stepText } from './figures';
import { COLUMN_HEADERS, COLUMN_WIDTHS, extraNumber, type ColumnKey } from './tools';

export const ROW_HEIGHT = 62;
export const OVERSCAN = 12;

const LRM = '\u200e';

export const STATUS_LABELS: Record<JobStatus, { label: string; icon: string }> = {
  queued: { label: 'Queued', icon: 'clock' },
  running: { label: 'Processing', icon: 'scan' },
  paused: { label: 'Paused', icon: 'pause' },
  done: { label: 'Done', icon: 'check' },
  skipped: { label: 'Skipped', icon: 'skip' },
  failed: { label: 'Failed', icon: 'alert' },
  cancelled: { label: 'Cancelled', icon: 'cross' },
};

const FILE_MIN = 150;
/** How far File gives way in a narrow pane before the table scrolls sideways. */
const FILE_FLOOR = 90;

export function gridTemplate(columns: ColumnKey[], fileMin = FILE_MIN): string {
  return ['20px', `minmax(${fileMin}px, 1.4fr)`, ...columns.map((c) => `${COLUMN_WIDTHS[c]}px`), 'minmax(190px, 1.3fr)', '128px'].join(' ');
}

/** The narrowest the rows can be (every column at its least width, the gaps and the row's sides). */
const COLUMN_GAP = 10;
const ROW_SIDES = 20;
export function tableMinWidth(columns: ColumnKey[], fileMin = FILE_MIN): number {
  const widths = [20, fileMin, ...columns.map((c) => COLUMN_WIDTHS[c]), 190, 128];
  return widths.reduce((a, b) => a + b, 0) + COLUMN_GAP * (widths.length - 1) + ROW_SIDES;
}

/** File's least width in a pane `width` wide: 150 px, less (down to 90 px) when the pane is short of room. */
export function fileMinWidth(columns: ColumnKey[], width: number): number {
  if (width <= 0) return FILE_MIN;
  const short = tableMinWidth(columns) - width;
  return Math.max(FILE_FLOOR, FILE_MIN - Math.max(0, short));
}

export function sizeChange(job: Job): { text: string; grew: boolean } | null {
  if (job.status !== 'done' || job.outputSize === null || !(job.sizeBytes > 0)) return null;
  const change = Math.round(((job.outputSize - job.sizeBytes) / job.sizeBytes) * 100);
  return { text: `${change > 0 ? '+' : ''}${change}%`, grew: job.outputSize > job.sizeBytes };
}

function ColumnCell({ column, job, redacted }: { column: ColumnKey; job: Job; redacted?: (job: Job) => JSX.Element }) {
  switch (column) {
    case 'pages':
      return <div class="cell num">{job.pages ?? '—'}</div>;
    case 'size':
      return <div class="cell num">{fileSize(job.sizeBytes)}</div>;
    case 'sizeChange': {
      const change = sizeChange(job);
      return (
        <div class="cell num">
          <div>{fileSize(job.sizeBytes)}</div>
          {change && <div class={`small ${change.grew ? 'faint' : 'ok'}`}>{change.text}</div>}
        </div>
      );
    }
    case 'sizes': {
      const change = sizeChange(job);
      if (!change) return <div class="cell num">{fileSize(job.sizeBytes)}</div>;
      return (
        <div class="cell num">
          <div>{fileSize(job.sizeBytes)} → {fileSize(job.outputSize)}</div>
          <div class={`small ${change.grew ? 'faint' : 'ok'}`}>{change.text.replace('+', '')}</div>
        </div>
      );
    }
    case 'textPages': {
      const all = extraNumber(job, 'pageCount');
      const without = extraNumber(job, 'pagesWithoutText');
      if (all === null || without === null) return <div class="cell num">{job.pages ?? '—'}</div>;
      if (without > 0) {
        return (
          <div class="cell num warn" title={`${grouped(without)}${without === 1 ? ' page' : ' pages'} without text — OCR them first`}>
            {all - without}/{all} ⚠
          </div>
        );
      }
      return <div class="cell num">{all - without}/{all}</div>;
    }
    case 'parts':
      return <div class="cell num">{extraNumber(job, 'partCount') ?? '—'}</div>;
    case 'files':
      return <div class="cell num">{job.inputs.length}</div>;
    case 'mergedPages':
      return <div class="cell num">{extraNumber(job, 'pageCount') ?? '—'}</div>;
    case 'redacted':
      return <div class="cell num">{redacted ? redacted(job) : '—'}</div>;
  }
}

function FileCell({ job }: { job: Job }) {
  const group = job.inputs.length > 0 && (job.name !== null || job.inputs.length > 1 || job.groupDir !== null);
  const title = job.name ?? fileName(job.input);
  const tip = job.inputs.length > 0 ? job.inputs.join('\n') : job.input;
  let second: string;
  if (job.status === 'done' && job.output) second = `→ ${shortPath(job.output)}`;
  else if (group) second = `${countNoun(job.inputs.length, 'file')} · ${shortPath(folderOf(job.groupDir ?? job.input))}`;
  else second = shortPath(folderOf(job.input));
  return (
    <div class="cell file-cell">
      <div class="file-name" title={tip}>{title}</div>
      <div class="file-second faint" title={job.output ?? job.input}>{LRM}{second}{LRM}</div>
    </div>
  );
}

export function StatusCell({ job, queueState }: { job: Job; queueState: RunState }) {
  const s = STATUS_LABELS[job.status];
  const active = isActive(job.status);
  const step = active ? stepText(job.stageCurrent, job.stageTotal) : null;
  const messageTone = job.status === 'failed' ? 'error' : job.status === 'skipped' ? 'warn' : 'muted';
  return (
    <div class="cell status-cell">
      <div class="status-line">
        <span class={`chip chip-${job.status}`}><Icon name={s.icon} size={12} />{s.label}</span>
        {active && <span class="stage">{job.stage ?? 'Starting…'}{step && ` · ${step}`}</span>}
        {(job.status === 'done' || active) && job.activeMs > 0 && <span class="muted">{duration(job.activeMs)}</span>}
        {job.attempts > 1 && <span class="muted">try {job.attempts}</span>}
        {job.status === 'done' && job.warnings > 0 && (
          <span class="warn" title="See log for warnings">{countNoun(job.warnings, 'warning')}</span>
        )}
      </div>
      {active ? (
        <div class={`bar${job.status === 'paused' || queueState === 'paused' ? ' paused' : ''}`}>
          <div class="bar-fill" style={{ width: barWidth(job.progress) }} />
        </div>
      ) : job.message ? (
        <div class={`status-message ${messageTone}`} title={job.message}>{job.message}</div>
      ) : null}
    </div>
  );
}

interface RowProps {
  job: Job;
  index: number;
  /** The whole selection, not only this row's part of it: see below. */
  selected: ReadonlySet<number>;
  columns: ColumnKey[];
  queueState: RunState;
  handlers: RowHandlers;
  hasRedacted: boolean;
}

// A row depends on nothing but its props (the job objects of unchanged jobs are kept as they are),
// so a burst of updates or a scroll draws again only the rows whose job or place changed. Any new
// selection draws every row again: a click on a row's box toggles it in the page before the
// selection is known, and drawing the row again is what puts it back when the row's state stays.
const Row = pure(({ job, index, selected, columns, queueState, handlers, hasRedacted }: RowProps) => {
  const isSelected = selected.has(job.id);
  return (
    <div role="row" data-id={job.id} aria-selected={isSelected} tabIndex={0}
      class={`row${isSelected ? ' selected' : ''}${job.status === 'failed' ? ' failed' : ''}`}
      style={{ top: `${index * ROW_HEIGHT}px` }}
      onClick={(e) => handlers.onRowClick(job, e.shiftKey)}
      onDblClick={() => handlers.onOpen(job)}>
      <div class="cell select-cell">
        <input type="checkbox" class={selected.size > 0 ? '' : 'dim'} checked={isSelected} tabIndex={-1}
          aria-label={`Select ${fileName(job.input)}`} onClick={(e) => { e.stopPropagation(); handlers.onRowClick(job, e.shiftKey); }} />
      </div>
      <FileCell job={job} />
      {columns.map((c) => <ColumnCell key={c} column={c} job={job} redacted={hasRedacted ? handlers.redacted : undefined} />)}
      <StatusCell job={job} queueState={queueState} />
      <div class="cell actions-cell" onClick={stopPropagation} onDblClick={stopPropagation}>
        {handlers.actions(job)}
      </div>
    </div>
  );
});

const stopPropagation = (e: Event) => e.stopPropagation();

export interface RowHandlers {
  onRowClick: (job: Job, shift: boolean) => void;
  onOpen: (job: Job) => void;
  actions: (job: Job) => JSX.Element;
  redacted?: (job: Job) => JSX.Element;
}

export function JobTable(props: {
  jobs: Job[];
  columns: ColumnKey[];
  selected: ReadonlySet<number>;
  queueState: RunState;
  handlers: RowHandlers;
  onSelectAll: () => void;
}) {
  const { jobs, columns, selected } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const [width, setWidth] = useState(0);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => { setHeight(el.clientHeight || 600); setWidth(el.clientWidth); };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // A shorter list can leave the scroll position past its end.
  useEffect(() => {
    const el = scroller.current;
    if (el && el.scrollTop !== scrollTop) setScrollTop(el.scrollTop);
  }, [jobs.length]);

  // Rows get handlers that stay the same object across renders and call the caller's latest ones,
  // so a row whose job, selection and queue state did not change is not drawn again.
  const latest = useRef(props.handlers);
  latest.current = props.handlers;
  const handlers = useMemo<RowHandlers>(() => ({
    onRowClick: (job, shift) => latest.current.onRowClick(job, shift),
    onOpen: (job) => latest.current.onOpen(job),
    actions: (job) => latest.current.actions(job),
    redacted: (job) => latest.current.redacted!(job),
  }), []);
  // In a pane narrower than the columns, File gives way first; past that the table scrolls
  // sideways. The actions always stay at the pane's right edge; the status stays beside them too
  // when File still fits before it, and the columns between give way under it.
  const fileMin = fileMinWidth(columns, width);
  const template = useMemo(() => gridTemplate(columns, fileMin), [columns, fileMin]);
  const minWidth = tableMinWidth(columns, fileMin);
  const sideways = width > 0 && width < minWidth;
  const pinStatus = sideways && width >= tableMinWidth([], fileMin);
  const listedSelected = useMemo(() => (selected.size === 0 ? 0 : jobs.reduce((n, j) => n + (selected.has(j.id) ? 1 : 0), 0)), [jobs, selected]);
  const allOn = jobs.length > 0 && listedSelected === jobs.length;
  const mixed = listedSelected > 0 && !allOn;
  const inView = Math.floor(scrollTop / ROW_HEIGHT);
  const pastView = Math.ceil((scrollTop + height) / ROW_HEIGHT);
  const first = Math.max(0, inView - OVERSCAN);
  const last = Math.min(jobs.length, pastView + OVERSCAN);

  // A long jump brings in a whole window of rows at once. The rows in view are built in the frame
  // that shows them; the overscan around them is kept from the last frame where it still applies
  // and completed in the next one, so a fast scroll builds far fewer rows in any one frame.
  const [built, setBuilt] = useState({ first: 0, last: 0 });
  useEffect(() => {
    if (built.first !== first || built.last !== last) setBuilt({ first, last });
  }, [first, last, built]);

  const rows: JSX.Element[] = [];
  for (let i = first; i < last; i++) {
    if ((i < inView || i >= pastView) && (i < built.first || i >= built.last)) continue;
    const job = jobs[i];
    rows.push(
      <Row key={job.id} job={job} index={i} selected={selected}
        columns={columns} queueState={props.queueState} handlers={handlers} hasRedacted={props.handlers.redacted !== undefined} />,
    );
  }

  // One scroller for both directions: the header stays on top, the actions stay at the right
  // edge of the pane, and a pane narrower than the columns scrolls sideways.
  return (
    <div class={`table${sideways ? ' sideways' : ''}${pinStatus ? ' pin-status' : ''}`} role="grid" aria-rowcount={jobs.length}>
      <div class="table-body" ref={scroller} onScroll={(e) => setScrollTop((e.currentTarget as HTMLDivElement).scrollTop)}>
        <div class="table-content" style={{ minWidth: `${minWidth}px`, '--row-columns': template }}>
          <div class="row header-row" role="row">
            <div class="cell select-cell">
              <input type="checkbox" checked={allOn} disabled={jobs.length === 0}
                ref={(el) => { if (el) el.indeterminate = mixed; }}
                aria-label={allOn ? 'Deselect all' : 'Select all'} title={allOn ? 'Deselect all' : 'Select all'}
                onClick={(e) => { e.preventDefault(); props.onSelectAll(); }} />
            </div>
            <div class="cell">File</div>
            {columns.map((c) => <div key={c} class="cell num">{COLUMN_HEADERS[c]}</div>)}
            <div class="cell status-head">Status</div>
            <div class="cell actions-head" />
          </div>
          {jobs.length === 0 ? (
            <div class="no-match">No files match this filter.</div>
          ) : (
            <div class="rows" style={{ height: `${jobs.length * ROW_HEIGHT}px` }}>{rows}</div>
          )}
        </div>
      </div>
    </div>
  );
}
