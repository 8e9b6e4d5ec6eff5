// The page's side of the frame benchmark, the same in chromium (against the fake back end) and in
// the real window (WebKitGTK): it defines `window.__qlxBench`, whose functions hand the page its
// events through `window.__qlx_event`, as the shell does, and time what the page makes of them.
(() => {
  const job = (id, fields) => Object.assign({
    id, input: `/home/ann/scans/file${id - 1}.pdf`, inputs: [], name: null, groupDir: null, target: null,
    baseDir: '/home/ann/scans', sizeBytes: 1000 + id, status: 'queued', stage: null, stageCurrent: 0, stageTotal: null,
    pages: null, progress: 0, output: null, outputs: [], outputSize: null, extra: null, message: null, errorKind: null,
    attempts: 0, warnings: 0, startedAt: null, finishedAt: null, activeMs: 0,
  }, fields);
  const frame = () => new Promise((ok) => requestAnimationFrame(ok));
  const afterMicrotasks = () => new Promise((ok) => { const c = new MessageChannel(); c.port1.onmessage = ok; c.port2.postMessage(0); });
  const randomUpserts = (jobs, upserts, fields) => {
    const batch = [];
    for (let k = 0; k < upserts; k++) {
      const id = 1 + Math.floor(Math.random() * jobs);
      batch.push(job(id, { status: 'running', progress: Math.random(), ...fields }));
    }
    return batch;
  };

  // The longest time the page's main thread was busy without a break, seen from a task that posts
  // itself again and again (for engines that report no long tasks).
  let gaps = null;
  const watchGaps = () => {
    const c = new MessageChannel();
    gaps = { longest: 0, last: performance.now(), on: true };
    const g = gaps;
    c.port1.onmessage = () => {
      const now = performance.now();
      g.longest = Math.max(g.longest, now - g.last);
      g.last = now;
      if (g.on) c.port2.postMessage(0);
    };
    c.port2.postMessage(0);
  };

  window.__qlxBench = {
    /** A queue of `n` jobs of `status` for `tool`, as one jobs event. */
    fill(tool, n, status) {
      const upserts = [];
      for (let id = 1; id <= n; id++) upserts.push(job(id, { status }));
      window.__qlx_event(`engine://${tool}/jobs`, { upserts, removed: [] });
    },
    /**
     * Bursts of `upserts` random upserts into `jobs` jobs, each arriving as JSON text at the start
     * of a frame: the time to parse and apply it, and to the next animation frame. The first two
     * warm the script engine up and are not counted.
     */
    async bursts(tool, jobs, upserts, rounds) {
      const work = [];
      const frames = [];
      for (let round = 0; round < rounds + 2; round++) {
        const text = JSON.stringify({ upserts: randomUpserts(jobs, upserts, { stage: 'Compressing' }), removed: [] });
        await frame();
        const t0 = performance.now();
        window.__qlx_event(`engine://${tool}/jobs`, JSON.parse(text));
        await afterMicrotasks();
        const t1 = performance.now();
        await frame();
        if (round >= 2) { work.push(t1 - t0); frames.push(performance.now() - t0); }
      }
      return { work, frames };
    },
    /** Upserts to a page that is not shown, every `everyMs`. */
    async stream(tool, jobs, upserts, rounds, everyMs) {
      for (let round = 0; round < rounds; round++) {
        window.__qlx_event(`engine://${tool}/jobs`, { upserts: randomUpserts(jobs, upserts, {}), removed: [] });
        await new Promise((ok) => setTimeout(ok, everyMs));
      }
    },
    /** Scrolls `selector` from top to bottom, `step` pixels a frame. */
    async scroll(selector, step) {
      const body = document.querySelector(selector);
      for (let y = 0; y <= body.scrollHeight; y += step) {
        body.scrollTop = y;
        await frame();
      }
      await frame();
    },
    watchGaps,
    /** The longest busy stretch since `watchGaps`, and stops watching. */
    longestGap() {
      if (!gaps) return 0;
      gaps.on = false;
      return gaps.longest;
    },
  };
})();
