import type { JSX } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { app, dialogs, DRAG_EVENTS, listen, type DragPayload, type ToolCommands } from '../bridge';
import type { FinishedEvent, Job, JobStatus, Settings, ToolKey } from '../bridge/types';
import { FrameContext } from '../frame/context';
import { Icon } from '../frame/Icons';
import { ToastStack, useToasts } from '../frame/toasts';
import { listedJobs } from '../frame/jobList';
import { useJobList } from '../frame/useJobList';
import { shownError } from '../lib/errors';
import { countNoun, duration, fileSize, grouped } from '../lib/format';
import { fileManagerName } from '../lib/platform';
import { pure } from '../lib/pure';
import { GroupEditor } from '../merge/GroupEditor';
import { mergeStartCheck, type StartCheck } from '../merge/startCheck';
import { RuntimeBanner } from '../cards/RuntimeBanner';
import { SettingsPanel as SettingsPanelAlways } from '../settings/SettingsPanel';
import { RedactedCell, ReviewButton, ReviewDialog, hasRedactionRecord } from '../settings/redaction/review';
import {
  addToast, canClearAll, canClearFinished, canStart, figuresOf, filterCount, filterJobs, FILTERS, finishedToast,
  isActive, leftOverText, mainButton, type FilterId,
} from './figures';
import { JobTable, StatusCell, tableMinWidth } from './JobTable';
import { LogViewer } from './LogViewer';
import { SettingsSaver } from './settingsSave';
import { EMPTY_HEADING, PDF_FILTER, TOOLS } from './tools';

// The panel is drawn again only when what it shows changed, not on every job update (only Split's
// name preview looks at a sample job).
const SettingsPanel = pure(SettingsPanelAlways);

// The merge side panel's width and the gap before it.
const SIDE_PANEL = 420 + 8;

/** The width of the element `ref` points to, followed as it changes (0 until measured). */
function useWidth(ref: { current: HTMLElement | null }): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    // A hidden page measures 0: it keeps its last width until it is shown again.
    const measure = () => { if (el.clientWidth > 0) setWidth(el.clientWidth); };
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    measure();
    return () => observer.disconnect();
  }, []);
  return width;
}

const pathsOf = (p: DragPayload | null): string[] =>
  p && Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];

// Inputs the user does not type into: clicking one must leave the page's keys working.
const NOT_TYPED = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'file', 'range', 'color']);

/** Whether a key pressed in `target` goes to a text field, a list or a text area. */
const isTyping = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  if (el.tagName === 'INPUT') return !NOT_TYPED.has((el as HTMLInputElement).type);
  return el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
};

export function ToolPage({ tool, commands, visible }: { tool: ToolKey; commands: ToolCommands; visible: boolean }) {
  const def = TOOLS[tool];
  const frame = useContext(FrameContext);
  const { toasts, push } = useToasts();
  const onFinished = useCallback((c: FinishedEvent) => { const t = finishedToast(c); push(t.text, t.tone); }, [push]);
  const { list, version, resync, setLocalSettings } = useJobList(commands, onFinished);
  const save = useMemo(() => new SettingsSaver((s) => commands.set_settings(s)), [commands]);
  useEffect(() => () => save.dispose(), [save]);

  const [filter, setFilter] = useState<FilterId>('all');
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const anchor = useRef<number | null>(null);
  const [logId, setLogId] = useState<number | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(true);
  const [dragging, setDragging] = useState(false);
  const [adding, setAdding] = useState(false);
  const [review, setReview] = useState<Job[] | null>(null);

  const jobs = useMemo(() => listedJobs(list), [version]);
  const meta = list.meta;
  const settings = meta?.settings;
  const state = meta?.state ?? 'idle';
  const parallel = typeof settings?.parallelFiles === 'number' ? settings.parallelFiles : undefined;
  const fig = useMemo(() => figuresOf(list.tally, jobs.length, parallel), [jobs, parallel]);
  const shown = useMemo(() => filterJobs(jobs, filter, search), [jobs, filter, search]);
  const check: StartCheck = useMemo(() => (tool === 'merge' ? mergeStartCheck(jobs) : { block: null, warning: null }), [tool, jobs]);
  const runtime = frame.runtime;
  const supportsSuspend = runtime ? runtime.supportsSuspend : true;

  const fail = useCallback((e: unknown) => { const t = shownError(e); if (t) push(t, 'error'); }, [push]);
  const run = useCallback((call: Promise<unknown>) => { call.catch(fail); }, [fail]);

  // The frame shows the run state in the sidebar.
  useEffect(() => {
    frame.reportStatus(tool, { state, fraction: fig.fraction, active: fig.active, failed: fig.counts.failed });
  }, [state, fig.fraction, fig.active, fig.counts.failed]);

  // The selection keeps only jobs still listed.
  useEffect(() => {
    setSelected((sel) => {
      if (sel.size === 0) return sel;
      const listed = new Set(shown.map((j) => j.id));
      const kept = [...sel].filter((id) => listed.has(id));
      return kept.length === sel.size ? sel : new Set(kept);
    });
  }, [shown]);

  const addPaths = useCallback(async (paths: string[]) => {
    if (paths.length === 0) return;
    setAdding(true);
    try {
      const t = addToast(await commands.add_paths(paths));
      push(t.text, t.tone);
    } catch (e) {
      fail(e);
    } finally {
      setAdding(false);
    }
  }, [commands, push, fail]);

  const addFiles = () => dialogs.open({ multiple: true, filters: [PDF_FILTER] }).then(addPaths, fail);
  const addFolder = () => dialogs.open({ multiple: true, directory: true }).then(addPaths, fail);

  // Drops reach only the page on screen; hiding a page forgets its drag. The overlay is for drags
  // that bring files: not for one without local files, nor for a drag the page made itself (a
  // file of a merge being moved), which must reach the page's own drop targets.
  useEffect(() => {
    if (!visible) {
      setDragging(false);
      return;
    }
    let files = false;
    let own = false;
    const startOwn = () => { own = true; files = false; setDragging(false); };
    const endOwn = () => { own = false; };
    // The end of the page's drag: its dragend, or a drop inside the page should the dragged
    // element be gone by then.
    document.addEventListener('dragstart', startOwn, true);
    document.addEventListener('dragend', endOwn, true);
    document.addEventListener('drop', endOwn, true);
    const stops = [
      listen<DragPayload | null>(DRAG_EVENTS.enter, (p) => {
        files = !own && pathsOf(p).length > 0;
        setDragging(files);
      }),
      listen(DRAG_EVENTS.over, () => { if (files) setDragging(true); }),
      listen(DRAG_EVENTS.leave, () => { files = false; setDragging(false); }),
      listen<DragPayload | null>(DRAG_EVENTS.drop, (p) => {
        setDragging(false);
        files = false;
        if (!own) addPaths(pathsOf(p));
      }),
    ];
    return () => {
      document.removeEventListener('dragstart', startOwn, true);
      document.removeEventListener('dragend', endOwn, true);
      document.removeEventListener('drop', endOwn, true);
      stops.forEach((s) => s.then((stop) => stop()));
    };
  }, [visible, addPaths]);

  const selectedIds = () => shown.filter((j) => selected.has(j.id)).map((j) => j.id);

  // Keys act on the visible page only, and never while the user types. The handler reads the
  // list and the selection through refs, so a key pressed right after a change sees it.
  const keyState = useRef({ shown, selected });
  keyState.current = { shown, selected };
  useEffect(() => {
    if (!visible) return;
    const onKey = (e: KeyboardEvent) => {
      if (isTyping(e.target) || document.querySelector('.modal-backdrop')) return;
      const { shown: listed, selected: sel } = keyState.current;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        setSelected(new Set(listed.map((j) => j.id)));
      } else if (e.key === 'Escape') {
        setSelected(new Set());
      } else if ((e.key === 'Backspace' || e.key === 'Delete') && sel.size > 0) {
        e.preventDefault();
        commands.remove_jobs([...sel]).catch(() => {});
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [visible, commands]);

  const onRowClick = (job: Job, shift: boolean) => {
    const a = anchor.current;
    const from = a === null ? -1 : shown.findIndex((j) => j.id === a);
    if (shift && from >= 0) {
      const to = shown.findIndex((j) => j.id === job.id);
      const on = selected.has(a!);
      const next = new Set(selected);
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++) {
        if (on) next.add(shown[i].id); else next.delete(shown[i].id);
      }
      setSelected(next);
      return;
    }
    const next = new Set(selected);
    if (next.has(job.id)) next.delete(job.id); else next.add(job.id);
    anchor.current = job.id;
    setSelected(next);
  };

  const onSelectAll = () => {
    const allOn = shown.length > 0 && shown.every((j) => selected.has(j.id));
    const next = new Set(selected);
    for (const j of shown) if (allOn) next.delete(j.id); else next.add(j.id);
    setSelected(next);
  };

  const onSettingsChange = useCallback((next: Settings) => {
    setLocalSettings(next);
    save.edit(next);
  }, [setLocalSettings, save]);

  const closeSettings = useCallback(() => setSettingsOpen(false), []);

  const onStart = async () => {
    try {
      await save.flush();
    } catch (e) {
      // Never run on settings the user did not choose.
      fail(e);
      return;
    }
    run(commands.start());
  };

  const actions = (job: Job): JSX.Element => {
    const action = def.rowAction(job);
    const active = isActive(job.status);
    const showsFolder = job.outputs.length > 0 && job.output !== job.outputs[0];
    const act = (label: string, icon: string, onClick: () => void) => (
      <button type="button" class="btn icon-only small" title={label} aria-label={label} onClick={onClick}><Icon name={icon} size={14} /></button>
    );
    return (
      <>
        {action && act(action.label, 'send', () => frame.sendTo(action.tool, action.paths))}
        {job.status === 'done' && job.output && (
          <>
            {act('Open', 'open', () => run(app.open_path(job.output!)))}
            {act(`Show in ${fileManagerName()}`, 'folder', () => run(showsFolder ? app.open_path(job.output!) : app.reveal_path(job.output!)))}
          </>
        )}
        {(job.status === 'failed' || job.status === 'cancelled' || job.status === 'skipped') && act('Retry', 'retry', () => run(commands.retry_jobs([job.id])))}
        {(job.attempts > 0 || active) && act('Log', 'log', () => setLogId(job.id))}
        {(active || job.status === 'queued') && act('Cancel', 'cross', () => run(commands.cancel_jobs([job.id])))}
        {!active && act('Remove from list', 'trash', () => run(commands.remove_jobs([job.id])))}
      </>
    );
  };

  const handlers = {
    onRowClick,
    onOpen: (job: Job) => { if (job.output) run(app.open_path(job.output)); },
    actions,
    redacted: def.summary === 'redactions' ? (job: Job) => <RedactedCell job={job} onOpen={() => setReview([job])} /> : undefined,
  };

  const selJobs = useMemo(() => (selected.size === 0 ? [] : shown.filter((j) => selected.has(j.id))), [shown, selected]);
  const has = (...statuses: JobStatus[]) => selJobs.some((j) => statuses.includes(j.status));
  const statusBar = state === 'running' ? 'running' : state === 'paused' ? 'paused' : 'idle';
  const mergeSingle = tool === 'merge' && jobs.length === 1 && jobs[0].groupDir === null;
  const mergeSide = tool === 'merge' && jobs.length > 0 && !mergeSingle;
  const selectedGroup = mergeSide && selJobs.length === 1 ? selJobs[0] : null;
  const reviewJobs = useMemo(() => (def.summary === 'redactions' ? jobs.filter(hasRedactionRecord) : []), [jobs]);
  const queued = fig.counts.queued;

  const saved = def.summary === 'saved' ? { bytes: list.tally.savedBytes, files: list.tally.savedFiles } : { bytes: 0, files: 0 };

  const logJob = logId === null ? undefined : list.jobs.get(logId);

  // Beside the list the side panel would leave it narrower than its columns: it goes below.
  const listArea = useRef<HTMLDivElement>(null);
  const areaWidth = useWidth(listArea);
  const stacked = mergeSide && areaWidth > 0 && areaWidth - SIDE_PANEL < tableMinWidth(def.columns);
  const single = mergeSingle ? jobs[0] : null;
  const outcome = single && !isActive(single.status) && single.status !== 'queued';

  return (
    <section class="page tool-page" hidden={!visible} aria-label={def.title} data-tool={tool}>
      <header class="page-header">
        <span class="page-icon"><Icon name={def.icon} size={22} /></span>
        <div>
          <h1>{def.title}</h1>
          <p class="subtitle">{def.subtitle}</p>
        </div>
        <button type="button" class={`btn icon-only settings-toggle${settingsOpen ? ' on' : ''}`} title="Settings" aria-label="Settings"
          aria-pressed={settingsOpen} onClick={() => setSettingsOpen((o) => !o)}><Icon name="settings" /></button>
      </header>
      <div class="page-body">
        <div class="page-main">
          {runtime && !runtime.ok && <RuntimeBanner runtime={runtime} />}
          {meta?.fatal && <div class="banner error"><strong>Queue paused:</strong> {meta.fatal}</div>}
          {state === 'paused' && !meta?.fatal && fig.active === 0 && queued > 0 && (
            <div class="banner info">{leftOverText(queued)}<strong>Resume</strong> to continue.</div>
          )}
          {queued > 0 && check.block && <div class="banner error">{check.block}</div>}
          {queued > 0 && !check.block && check.warning && <div class="banner info">{check.warning}</div>}

          <div class="panel controls">
            <div class="toolbar">
              <button type="button" class="btn" disabled={adding} onClick={addFiles}><Icon name="plus" />Add files</button>
              <button type="button" class="btn" disabled={adding} onClick={addFolder}><Icon name="folder" />Add folder</button>
              <span class="spacer" />
              {state === 'running' ? (
                <button type="button" class="btn primary" onClick={() => run(commands.pause())}
                  title={supportsSuspend ? 'Suspend all work immediately' : 'Finish current files, then pause'}>Pause</button>
              ) : (
                <button type="button" class="btn primary" disabled={!canStart(fig, runtime?.ok === true, check.block !== null)}
                  onClick={onStart}>{mainButton(state)}</button>
              )}
              <button type="button" class="btn" title="Stop processing; files in progress go back to the queue"
                disabled={state === 'idle' && fig.active === 0} onClick={() => run(commands.stop())}>Stop</button>
              <button type="button" class="btn" disabled={fig.counts.failed === 0} onClick={() => run(commands.retry_failed())}>Retry failed</button>
              <button type="button" class="btn" disabled={!canClearFinished(fig)}
                onClick={() => run(commands.clear_jobs(['done', 'skipped', 'cancelled']))}>Clear finished</button>
              <button type="button" class="btn danger" title="Remove every file that is not being processed" disabled={!canClearAll(fig)}
                onClick={() => run(commands.clear_jobs(['queued', 'done', 'skipped', 'cancelled', 'failed']))}>Clear all</button>
            </div>
            <div class={`summary-bar ${statusBar}`}><div class="bar-fill" style={{ width: `${(fig.fraction * 100).toFixed(2)}%` }} /></div>
            <div class="summary-line">
              <span><strong>{grouped(fig.finished)}</strong> / {grouped(fig.total)} files</span>
              {fig.active > 0 && (
                <span class="pill">{state === 'paused' && supportsSuspend ? 'paused' : 'processing'} {grouped(fig.active)}</span>
              )}
              {fig.counts.failed > 0 && <span class="pill error">{grouped(fig.counts.failed)} failed</span>}
              {saved.files > 0 && <span class="summary-extra">Saved {fileSize(saved.bytes)} across {countNoun(saved.files, 'file')}</span>}
              {reviewJobs.length > 0 && <ReviewButton count={reviewJobs.length} onOpen={() => setReview(reviewJobs)} />}
              {state === 'running' && fig.remainingMs !== null && <span class="muted">~{duration(fig.remainingMs)} left</span>}
              {state === 'paused' && !supportsSuspend && fig.counts.running > 0 && (
                <span class="muted">Pausing — waiting for current files to finish</span>
              )}
            </div>
          </div>

          <div class={`list-area${stacked ? ' stacked' : ''}`} ref={listArea}>
            <div class="panel list-pane">
              {single ? (
                <div class="group-view">
                  {outcome && (
                    <div class="group-outcome" data-id={single.id}>
                      <StatusCell job={single} queueState={state} />
                      <div class="row-actions">{actions(single)}</div>
                    </div>
                  )}
                  <GroupEditor group={single} fill onError={(t) => push(t, 'error')} />
                </div>
              ) : jobs.length === 0 ? (
                <div class="drop-zone">
                  <Icon name={def.icon} size={40} />
                  <h2>{EMPTY_HEADING}</h2>
                  <p class="muted">{def.emptyText}</p>
                  <div class="drop-buttons">
                    <button type="button" class="btn primary" onClick={addFiles}>Add files</button>
                    <button type="button" class="btn" onClick={addFolder}>Add folder</button>
                  </div>
                </div>
              ) : (
                <>
                  {selected.size > 0 ? (
                    <div class="selection-bar">
                      <span>{grouped(selected.size)} selected</span>
                      <button type="button" class="btn small" disabled={!has('queued')}
                        onClick={() => commands.prioritize_jobs(selectedIds()).then(resync, fail)}>Process next</button>
                      <button type="button" class="btn small" disabled={!has('done', 'failed', 'skipped', 'cancelled')}
                        onClick={() => run(commands.retry_jobs(selectedIds()))}>Re-run</button>
                      <button type="button" class="btn small" disabled={!has('queued', 'running', 'paused')}
                        onClick={() => run(commands.cancel_jobs(selectedIds()))}>Cancel</button>
                      <button type="button" class="btn small danger" disabled={!selJobs.some((j) => !isActive(j.status))}
                        onClick={() => run(commands.remove_jobs(selectedIds()))}>Remove</button>
                      <span class="spacer" />
                      <button type="button" class="btn small ghost" title="Esc" onClick={() => setSelected(new Set())}>Clear selection</button>
                    </div>
                  ) : (
                    <div class="filter-row">
                      <div class="segmented" role="group" aria-label="Filter">
                        {FILTERS.map((f) => (
                          <button key={f.id} type="button" class={filter === f.id ? 'on' : ''} aria-pressed={filter === f.id}
                            onClick={() => setFilter(f.id)}>{f.label} <span class="count">{grouped(filterCount(fig, f.id))}</span></button>
                        ))}
                      </div>
                      <input type="search" class="search" placeholder="Filter by name…" aria-label="Filter by name" value={search}
                        onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)} />
                    </div>
                  )}
                  <JobTable jobs={shown} columns={def.columns} selected={selected} queueState={state} handlers={handlers} onSelectAll={onSelectAll} />
                </>
              )}
              {dragging && <div class="drop-overlay">Drop to add PDFs</div>}
            </div>
            {mergeSide && (
              <aside class="panel side-panel">
                {selectedGroup ? <GroupEditor key={selectedGroup.id} group={selectedGroup} onError={(t) => push(t, 'error')} />
                  : <p class="muted hint">Select a merge to see and reorder its files.</p>}
              </aside>
            )}
          </div>
        </div>
        {settingsOpen && settings && (
          <SettingsPanel tool={tool} settings={settings} runtime={runtime} jobsActive={fig.active > 0}
            sample={tool === 'split' ? selJobs[0] ?? jobs[0] : undefined} onChange={onSettingsChange} onClose={closeSettings} />
        )}
      </div>
      <LogViewer job={logJob} commands={commands} onClose={() => setLogId(null)} />
      {review && <ReviewDialog tool={tool} jobs={review} onClose={() => setReview(null)} />}
      {visible && <ToastStack toasts={toasts} />}
    </section>
  );
}

