// How the page copes with long queues, in chromium: 1,000 upserts into 10,000 jobs must be applied
// and painted within one 16 ms frame; scrolling 10,000 rows end to end and a stream of upserts to
// a hidden page must make no long task over 50 ms. Prints the figures and whether each is within
// target. bench/ui/webkit_frames.py runs the same in the real window.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../tests/browser/harness';

const BURSTS = fileURLToPath(new URL('./bursts.js', import.meta.url));

const JOBS = 10_000;
const UPSERTS = 1_000;

const h = await startHarness();
let failed = false;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (name: string, value: number, target: number) => {
  const ok = value <= target;
  if (!ok) failed = true;
  console.log(`chromium: ${name}: ${value.toFixed(1)} ms (target ≤ ${target} ms) ${ok ? 'ok' : 'OVER'}`);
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

  // Event to the next animation frame, over several bursts; the worst one counts. The bursts are
  // the page script that the real window's run uses too.
  await page.evaluate(readFileSync(BURSTS, 'utf8'));
  const { work, frames } = await page.evaluate(({ jobs, upserts }) => (window as any).__qlxBench.bursts('compress', jobs, upserts, 10),
    { jobs: JOBS, upserts: UPSERTS });
  console.log(`chromium: ${UPSERTS} upserts into ${JOBS} jobs, event applied and rendered, median: ${median(work).toFixed(1)} ms`);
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

  await page.evaluate(({ jobs, upserts }) => (window as any).__qlxBench.stream('ocr', jobs, upserts, 20, 150), { jobs: JOBS, upserts: UPSERTS });
  report(`${UPSERTS} upserts every 150 ms to a hidden page of ${JOBS} jobs, longest task`, await longest(), 50);
} finally {
  await h.close();
}
process.exit(failed ? 1 : 0);
