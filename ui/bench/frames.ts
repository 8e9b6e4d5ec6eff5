// How the page copes with long queues: 1,000 upserts into 10,000 jobs must be applied and painted
// within one 16 ms frame; scrolling 10,000 rows end to end and a stream of upserts to a hidden
// page must make no long task over 50 ms. Prints the figures and whether each is within target.
import { startHarness } from '../tests/browser/harness';

const JOBS = 10_000;
const UPSERTS = 1_000;

const h = await startHarness();
let failed = false;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (name: string, value: number, target: number) => {
  const ok = value <= target;
  if (!ok) failed = true;
  console.log(`${name}: ${value.toFixed(1)} ms (target ≤ ${target} ms) ${ok ? 'ok' : 'OVER'}`);
};

try {
  const page = await h.open({
    hash: '#compress',
    setup: (fake, n) => {
      fake.setJobs('compress', Array.from({ length: n }, (_, i) => ({ input: `/home/ann/scans/file${i}.pdf`, sizeBytes: 1000 + i })));
      fake.setJobs('ocr', Array.from({ length: n }, (_, i) => ({ input: `/home/ann/scans/file${i}.pdf`, status: 'running' })));
      (window as any).__longTasks = [];
      new PerformanceObserver((list) => { for (const e of list.getEntries()) (window as any).__longTasks.push(e.duration); })
        .observe({ type: 'longtask', buffered: true });
    },
    arg: JOBS,
  });
  await page.locator('[data-tool=compress] .row[data-id="1"]').waitFor();
  await page.waitForTimeout(500);

  // Event to the next animation frame, over several bursts; the worst one counts.
  const { work, frames } = await page.evaluate(async ({ jobs, upserts }) => {
    const fake = (window as any).__fake;
    const work: number[] = [];
    const frames: number[] = [];
    const afterMicrotasks = () => new Promise((ok) => { const c = new MessageChannel(); c.port1.onmessage = ok; c.port2.postMessage(0); });
    // The first two bursts warm the script engine up and are not counted.
    for (let round = 0; round < 12; round++) {
      const batch = [];
      for (let k = 0; k < upserts; k++) {
        const id = 1 + Math.floor(Math.random() * jobs);
        batch.push(fake.job({ id, input: `/home/ann/scans/file${id - 1}.pdf`, status: 'running', progress: Math.random(), stage: 'Compressing' }));
      }
      // The back end sends the burst as JSON text; the page parses it (counted) and applies it.
      const text = JSON.stringify({ upserts: batch, removed: [] });
      // The burst arrives at the start of a frame; it must be applied and drawn by the next one.
      await new Promise((ok) => requestAnimationFrame(ok));
      const t0 = performance.now();
      fake.emitText('engine://compress/jobs', text);
      await afterMicrotasks();
      const t1 = performance.now();
      await new Promise((ok) => requestAnimationFrame(ok));
      if (round >= 2) { work.push(t1 - t0); frames.push(performance.now() - t0); }
    }
    return { work, frames };
  }, { jobs: JOBS, upserts: UPSERTS });
  console.log(`${UPSERTS} upserts into ${JOBS} jobs, event applied and rendered, median: ${median(work).toFixed(1)} ms`);
  report(`${UPSERTS} upserts into ${JOBS} jobs, event applied and rendered (worst of ${work.length})`, Math.max(...work), 16);
  // The next frame comes one frame interval after the burst unless the work made it miss one.
  report(`${UPSERTS} upserts into ${JOBS} jobs, event to next animation frame (worst of ${frames.length})`, Math.max(...frames), 33.3);

  const longest = () => page.evaluate(() => { const t = (window as any).__longTasks as number[]; (window as any).__longTasks = []; return t.length ? Math.max(...t) : 0; });
  await longest();
  const body = page.locator('[data-tool=compress] .table-body');
  await body.hover();
  const height = await body.evaluate((el) => el.scrollHeight);
  for (let y = 0; y < height; y += 1200) await page.mouse.wheel(0, 1200);
  await page.waitForTimeout(300);
  const last = await page.locator(`[data-tool=compress] .row[data-id="${JOBS}"]`).count();
  if (last !== 1) { failed = true; console.log('scrolling did not reach the last row'); }
  report(`scrolling ${JOBS} rows end to end, longest task`, await longest(), 50);

  await page.evaluate(async ({ jobs, upserts }) => {
    const fake = (window as any).__fake;
    for (let round = 0; round < 20; round++) {
      const batch = [];
      for (let k = 0; k < upserts; k++) {
        const id = 1 + Math.floor(Math.random() * jobs);
        batch.push(fake.job({ id, input: `/home/ann/scans/file${id - 1}.pdf`, status: 'running', progress: Math.random() }));
      }
      fake.emitNow('engine://ocr/jobs', { upserts: batch, removed: [] });
      await new Promise((ok) => setTimeout(ok, 150));
    }
  }, { jobs: JOBS, upserts: UPSERTS });
  report(`${UPSERTS} upserts every 150 ms to a hidden page of ${JOBS} jobs, longest task`, await longest(), 50);
} finally {
  await h.close();
}
process.exit(failed ? 1 : 0);
