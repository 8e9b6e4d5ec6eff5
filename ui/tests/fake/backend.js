// A fake of the desktop shell's bridge for browser tests. It stands where WebKit's script message
// handler would be, so the page's real bridge runs. It answers the command table over in-memory
// queues, plays scripted dialog answers, can refuse or hold a command, emits events, and logs
// every call. Answers and events are delivered as separate tasks, in order, as the shell does.
(() => {
  const TOOLS = ['ocr', 'merge', 'split', 'compress', 'extract'];
  const channel = new MessageChannel();
  const tasks = [];
  channel.port1.onmessage = () => { const task = tasks.shift(); if (task) task(); };
  const later = (task) => { tasks.push(task); channel.port2.postMessage(0); };
  // Answers being worked out or waiting to be delivered (held commands count once released).
  let pending = 0;
  // What a handler gives for a command whose answer never comes (the program is replaced).
  const NEVER = Symbol('never');
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  const defaults = {
    ocr: { languages: ['eng'], mode: 'skip', outputType: 'auto', optimize: 1, deskew: true, rotatePages: true, sidecar: false,
      invalidateSignatures: false, jobsPerFile: 2,
      redact: { enabled: false, style: 'tags', matter: '', terms: [], findNames: false, names: 'full', account: 'full', card: 'full',
        govId: 'full', email: 'full', phone: 'full', dob: 'full', address: 'full' },
      outputMode: 'suffix', suffix: '_ocr', outputDir: null, conflict: 'rename', parallelFiles: 2, maxRetries: 1, stallTimeoutMin: 10 },
    merge: { grouping: 'single', leafFolders: false, order: 'name', bookmarks: true, keepOutlines: true, blankAfterOdd: false,
      title: 'first_file', outputMode: 'suffix', suffix: '', outputDir: null, conflict: 'rename', parallelFiles: 2, maxRetries: 1, stallTimeoutMin: 10 },
    split: { mode: 'every', every: 1, ranges: '', template: '{name}_{n}', folderPerFile: false, outputMode: 'suffix', suffix: '',
      outputDir: null, conflict: 'rename', parallelFiles: 2, maxRetries: 1, stallTimeoutMin: 10 },
    compress: { preset: 'balanced', targetDpi: 150, jpegQuality: 75, reduceColours: false, removeMetadata: false, removeThumbnails: true,
      invalidateSignatures: false, outputMode: 'suffix', suffix: '_compressed', outputDir: null, conflict: 'rename', parallelFiles: 2,
      maxRetries: 1, stallTimeoutMin: 10 },
    extract: { layout: 'plain', pageSeparator: 'formfeed', lineEndings: 'lf', dehyphenate: false,
      redact: { enabled: false, style: 'tags', matter: '', terms: [], findNames: false, names: 'full', account: 'full', card: 'full',
        govId: 'full', email: 'full', phone: 'full', dob: 'full', address: 'full' },
      outputMode: 'suffix', suffix: '', outputDir: null, conflict: 'rename', parallelFiles: 2, maxRetries: 1, stallTimeoutMin: 10 },
  };

  const queues = {};
  for (const t of TOOLS) queues[t] = { state: 'idle', fatal: null, settings: clone(defaults[t]), jobs: [], nextId: 1, logs: {} };

  function job(fields) {
    const base = {
      id: 0, input: '/home/ann/docs/file.pdf', inputs: [], name: null, groupDir: null, target: null, baseDir: '/home/ann/docs',
      sizeBytes: 1000, status: 'queued', stage: null, stageCurrent: 0, stageTotal: null, pages: null, progress: 0, output: null,
      outputs: [], outputSize: null, extra: null, message: null, errorKind: null, attempts: 0, warnings: 0, startedAt: null,
      finishedAt: null, activeMs: 0,
    };
    return Object.assign(base, fields);
  }

  const fake = {
    queues,
    calls: [],
    dialogCalls: [],
    dialogAnswers: [],
    answers: {},
    refusals: {},
    held: {},
    /** Runs right after a command's answer is delivered (what the shell sends next). */
    after: {},
    pageCounts: {},
    runtime: { ok: true, root: '/opt/runtime', error: null, ocrmypdf: '16.0.0', tesseract: '5.3.0', languages: ['eng', 'deu'], supportsSuspend: true },
    /** What the application's status commands answer; tests change them in place. */
    runtimeSetup: { needed: false, downloading: false, sizeBytes: 0, url: null, error: null },
    nameModel: { installed: false, downloading: false, sizeBytes: 365452872 },
    update: null,
    usage: { available: false, enabled: false, asked: false },
    /** Names listened to by the page at the moment each get_snapshot call arrived. */
    listeningAtSnapshot: [],
    job,
    emit(name, payload) { later(() => window.__qlx_event && window.__qlx_event(name, clone(payload))); },
    emitNow(name, payload) { window.__qlx_event && window.__qlx_event(name, clone(payload)); },
    /** What the shell does with an event whose payload it already holds as JSON text. */
    emitText(name, text) { window.__qlx_event && window.__qlx_event(name, JSON.parse(text)); },
    setJobs(tool, jobs) {
      const q = queues[tool];
      q.jobs = jobs.map((j, i) => job({ id: i + 1, ...j }));
      q.nextId = Math.max(0, ...q.jobs.map((j) => j.id)) + 1;
    },
    /** Changes jobs in the queue and sends the jobs event the engine would send. */
    update(tool, changes) {
      const q = queues[tool];
      const upserts = [];
      for (const c of changes) {
        const found = q.jobs.find((j) => j.id === c.id);
        if (found) { Object.assign(found, c); upserts.push(found); } else { const j = job(c); q.jobs.push(j); upserts.push(j); }
      }
      fake.emit(`engine://${tool}/jobs`, { upserts, removed: [] });
    },
    setState(tool, state, fatal = null) {
      const q = queues[tool];
      q.state = state; q.fatal = fatal;
      fake.emit(`engine://${tool}/meta`, { state, fatal, settings: q.settings });
    },
    /**
     * Updates the running job `id` of `tool` every `everyMs` (its progress moves on), as the engine
     * does while a job works; `updatesSent` counts them. `stopUpdating` ends it.
     */
    updatesSent: 0,
    keepUpdating(tool, id, everyMs = 1000) {
      fake.stopUpdating();
      fake.updating = setInterval(() => {
        const j = queues[tool].jobs.find((x) => x.id === id);
        if (!j) return;
        fake.update(tool, [{ id, progress: (j.progress + 0.01) % 1 }]);
        fake.updatesSent++;
      }, everyMs);
    },
    stopUpdating() { if (fake.updating) clearInterval(fake.updating); fake.updating = null; },
    /**
     * The shell reports a drag over the window only when it carries a uri-list (false), as the
     * desktop shell does; true reports every drag, the page's own ones included, with the paths of
     * its uri-list (none without one), as a shell that cannot tell would.
     */
    reportsEveryDrag: false,
    /** How many drag events of the page's own drags the page has been given. */
    dragReports: 0,
    refuse(cmd, text) { fake.refusals[cmd] = text; },
    allow(cmd) { delete fake.refusals[cmd]; },
    hold(cmd) { fake.held[cmd] = fake.held[cmd] || []; },
    release(cmd) { const waiting = fake.held[cmd] || []; delete fake.held[cmd]; waiting.forEach((go) => go()); },
    callsOf(cmd) { return fake.calls.filter((c) => c.cmd === cmd); },
    /** Resolves once no answer or event is outstanding, over a few quiet turns of the task queue. */
    settled() {
      return new Promise((ok) => {
        let quiet = 0;
        const check = () => {
          quiet = pending === 0 && tasks.length === 0 ? quiet + 1 : 0;
          if (quiet >= 3) ok(); else later(check);
        };
        later(check);
      });
    },
  };

  function removeIds(tool, ids, keep) {
    const q = queues[tool];
    const removed = [];
    q.jobs = q.jobs.filter((j) => { if (ids.includes(j.id) && keep(j)) { removed.push(j.id); return false; } return true; });
    if (removed.length) fake.emit(`engine://${tool}/jobs`, { upserts: [], removed });
  }
  const active = (j) => j.status === 'running' || j.status === 'paused';

  const handlers = {
    get_snapshot({ tool }) {
      fake.listeningAtSnapshot.push(window.__qlx_listening ? window.__qlx_listening() : []);
      const q = queues[tool];
      return { fatal: q.fatal, jobs: q.jobs, settings: q.settings, state: q.state };
    },
    add_paths({ tool, paths }) {
      const q = queues[tool];
      let added = 0, duplicates = 0, ignored = 0;
      const fresh = [];
      if (tool === 'merge') {
        const pdfs = paths.filter((p) => /\.pdf$/i.test(p));
        ignored = paths.length - pdfs.length;
        if (pdfs.length) {
          const group = q.jobs.find((j) => j.status === 'queued' && j.groupDir === null);
          if (group) { group.inputs.push(...pdfs); fresh.push(group); } else {
            const j = job({ id: q.nextId++, input: pdfs[0], inputs: pdfs, sizeBytes: 1000 * pdfs.length });
            q.jobs.push(j); fresh.push(j);
          }
          added = pdfs.length;
        }
      } else {
        for (const p of paths) {
          if (!/\.pdf$/i.test(p)) { ignored++; continue; }
          if (q.jobs.some((j) => j.input === p)) { duplicates++; continue; }
          const j = job({ id: q.nextId++, input: p, baseDir: p.slice(0, p.lastIndexOf('/')) });
          q.jobs.push(j); fresh.push(j); added++;
        }
      }
      if (fresh.length) fake.emit(`engine://${tool}/jobs`, { upserts: fresh, removed: [] });
      return { added, duplicates, ignored };
    },
    set_settings({ tool, settings }) { queues[tool].settings = clone(settings); return null; },
    start({ tool }) { fake.setState(tool, 'running'); return null; },
    pause({ tool }) { fake.setState(tool, 'paused'); return null; },
    stop({ tool }) { fake.setState(tool, 'idle'); return null; },
    cancel_jobs({ tool, ids }) {
      const changed = queues[tool].jobs.filter((j) => ids.includes(j.id) && (j.status === 'queued' || active(j)));
      fake.update(tool, changed.map((j) => ({ id: j.id, status: 'cancelled' })));
      return null;
    },
    retry_jobs({ tool, ids }) {
      const changed = queues[tool].jobs.filter((j) => ids.includes(j.id) && !active(j) && j.status !== 'queued');
      fake.update(tool, changed.map((j) => ({ id: j.id, status: 'queued', message: null })));
      return null;
    },
    retry_failed({ tool }) {
      fake.update(tool, queues[tool].jobs.filter((j) => j.status === 'failed').map((j) => ({ id: j.id, status: 'queued' })));
      return null;
    },
    remove_jobs({ tool, ids }) { removeIds(tool, ids, (j) => !active(j)); return null; },
    clear_jobs({ tool, statuses }) {
      removeIds(tool, queues[tool].jobs.map((j) => j.id), (j) => statuses.includes(j.status));
      return null;
    },
    prioritize_jobs({ tool, ids }) {
      const q = queues[tool];
      const first = q.jobs.filter((j) => ids.includes(j.id) && j.status === 'queued');
      q.jobs = [...first, ...q.jobs.filter((j) => !first.includes(j))];
      fake.emit(`engine://${tool}/jobs`, { upserts: q.jobs, removed: [] });
      return null;
    },
    job_log({ tool, id }) { return queues[tool].logs[id] || []; },
    merge_reorder({ groupId, inputs }) {
      const q = queues.merge;
      const g = q.jobs.find((j) => j.id === groupId);
      if (!g) return null;
      if (inputs.length === 0) { removeIds('merge', [groupId], () => true); return null; }
      fake.update('merge', [{ id: groupId, inputs: [...inputs], input: inputs[0] }]);
      return null;
    },
    merge_move() { return null; },
    merge_set_output({ groupId, path }) { fake.update('merge', [{ id: groupId, target: path }]); return null; },
    page_counts({ paths }) { return paths.map((p) => (p in fake.pageCounts ? fake.pageCounts[p] : null)); },
    validate_ranges({ ranges }) { return ranges.split(',').filter((s) => s.trim()).length || Promise.reject('Enter at least one page range, e.g. 1-3, 4-'); },
    is_busy() { return TOOLS.some((t) => queues[t].jobs.some(active)); },
    quit_app() { return null; },
    runtime_info() { return fake.runtime; },
    runtime_setup_status() { return fake.runtimeSetup; },
    download_runtime() { return null; },
    import_runtime() { return null; },
    cancel_runtime_download() { return null; },
    name_model_status() { return fake.nameModel; },
    download_name_model() { return null; },
    cancel_name_model() { return null; },
    remove_name_model() { return null; },
    matters_list() { return []; },
    matter_create({ name }) {
      if (!name.trim()) return Promise.reject('Name the matter');
      return { id: 'cccccccccccccccc', name, created: Date.now(), lastUsed: Date.now(), kinds: {}, files: 0 };
    },
    matter_forget() { return null; },
    restore_save() { return null; },
    save_redaction_report({ ids }) { return ids.length; },
    open_path() { return null; },
    reveal_path() { return null; },
    check_update() { return fake.update; },
    // Both end with the program replaced by a new one: the page never hears back.
    install_update() { return NEVER; },
    restart_app() { return NEVER; },
    analytics_status() { return fake.usage; },
    set_analytics({ enabled }) { fake.usage = { ...fake.usage, enabled, asked: true }; return fake.usage; },
  };

  function answer(cmd, args) {
    if (cmd in fake.refusals) return Promise.reject(fake.refusals[cmd]);
    if (cmd in fake.answers) {
      const a = fake.answers[cmd];
      return Promise.resolve(typeof a === 'function' ? a(args) : clone(a));
    }
    if (cmd in handlers) {
      const value = handlers[cmd](args);
      return value === NEVER ? null : Promise.resolve(value).then(clone);
    }
    return Promise.reject(`command ${cmd} not found`);
  }

  function postMessage(message) {
    return new Promise((resolve, reject) => {
      if (message && typeof message.dialog === 'string') {
        fake.dialogCalls.push({ dialog: message.dialog, args: clone(message.args) });
        const next = fake.dialogAnswers.length ? fake.dialogAnswers.shift() : null;
        later(() => resolve(clone(next)));
        return;
      }
      const { cmd, args } = message;
      fake.calls.push({ cmd, args: clone(args) });
      const after = () => { if (fake.after[cmd]) fake.after[cmd](args); };
      const go = () => {
        const answered = answer(cmd, args);
        if (!answered) return;
        pending++;
        answered.then((v) => later(() => { pending--; resolve(v); after(); }), (e) => later(() => { pending--; reject(e); after(); }));
      };
      if (fake.held[cmd]) fake.held[cmd].push(go); else go();
    });
  }

  // The shell's side of a drag the page makes itself: the web view's drag passes over the window
  // like any other, and the shell reports it by the rule above. Its uri-list is read when the
  // drag starts (after the page's own handler has set it), the only time a page may read it.
  let drag = null;
  const paths = (uris) => uris.split(/\r?\n/).filter((u) => u.startsWith('file://')).map((u) => decodeURIComponent(u.slice(7)));
  const where = (e) => ({ x: Math.round(e.clientX), y: Math.round(e.clientY) });
  const report = (name, payload) => {
    fake.emit(name, payload);
    later(() => { fake.dragReports++; });
  };
  window.addEventListener('dragstart', (e) => {
    const t = e.dataTransfer;
    const uris = t && [...t.types].includes('text/uri-list') ? t.getData('text/uri-list') : null;
    drag = { reported: uris !== null || fake.reportsEveryDrag, paths: uris === null ? [] : paths(uris), entered: false };
  });
  document.addEventListener('dragover', (e) => {
    if (!drag || !drag.reported) return;
    if (!drag.entered) { drag.entered = true; report('app://drag-enter', { paths: drag.paths, position: where(e) }); }
    else report('app://drag-over', { position: where(e) });
  }, true);
  document.addEventListener('drop', (e) => {
    if (drag && drag.reported) report('app://drag-drop', { paths: drag.paths, position: where(e) });
    drag = null;
  }, true);
  document.addEventListener('dragend', () => {
    if (drag && drag.reported && drag.entered) report('app://drag-leave', null);
    drag = null;
  }, true);

  window.webkit = { messageHandlers: { qlx: { postMessage } } };
  window.__fake = fake;
})();
