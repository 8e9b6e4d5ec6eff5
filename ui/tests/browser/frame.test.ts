import { describe, expect, it } from 'vitest';
import { chromiumMissing } from './harness';
import { useHarness } from './suite';

const h = useHarness();

const activeEntry = (page: import('playwright-core').Page) => page.locator('.nav-entry.active .nav-label').textContent();

describe.skipIf(chromiumMissing)('frame', () => {
  it.each([
    ['#split', 'Split'],
    ['#restore', 'Restore'],
    ['#settings', 'Bulk OCR'],
    ['', 'Bulk OCR'],
  ])('the fragment %j opens %s, and switching pages leaves it alone', async (hash, label) => {
    const page = await h.open({ hash });
    await expect.poll(() => activeEntry(page)).toBe(label);
    await page.getByRole('button', { name: 'Compress' }).click();
    await expect.poll(() => activeEntry(page)).toBe('Compress');
    expect(new URL(page.url()).hash).toBe(hash);
    await page.context().close();
  });

  it('every tool listens to its three events before it reads its snapshot', async () => {
    const page = await h.open();
    await page.waitForFunction(() => (window as any).__fake.callsOf('get_snapshot').length === 5);
    const seen: { tool: string; listening: string[] }[] = await page.evaluate(() => {
      const fake = (window as any).__fake;
      return fake.callsOf('get_snapshot').map((c: any, i: number) => ({ tool: c.args.tool, listening: fake.listeningAtSnapshot[i] }));
    });
    expect(seen.map((s) => s.tool).sort()).toEqual(['compress', 'extract', 'merge', 'ocr', 'split']);
    for (const { tool, listening } of seen) {
      for (const topic of ['jobs', 'meta', 'finished']) expect(listening).toContain(`engine://${tool}/${topic}`);
    }
    const engine = (await page.evaluate(() => (window as any).__qlx_listening())).filter((n: string) => n.startsWith('engine://'));
    expect(engine).toHaveLength(15);
    await page.context().close();
  });

  it('an event that comes right after the snapshot answer wins over it', async () => {
    const page = await h.open({
      hash: '#compress',
      setup: (fake) => {
        fake.setJobs('compress', [{ input: '/home/ann/a.pdf' }]);
        fake.after.get_snapshot = ({ tool }: { tool: string }) => {
          if (tool === 'compress') fake.update('compress', [{ id: 1, status: 'failed', message: 'Broken file' }]);
        };
      },
    });
    await expect.poll(() => page.locator('[data-tool=compress] .row[data-id="1"] .chip').textContent()).toBe('Failed');
    await page.context().close();
  });

  it('an event while the first snapshot is outstanding is overwritten by it', async () => {
    const page = await h.open({
      hash: '#compress',
      setup: (fake) => {
        fake.setJobs('compress', [{ input: '/home/ann/a.pdf' }]);
        fake.hold('get_snapshot');
        const check = setInterval(() => {
          if (fake.held.get_snapshot && fake.held.get_snapshot.length === 5) {
            clearInterval(check);
            fake.emitNow('engine://compress/jobs', { upserts: [fake.job({ id: 9, input: '/home/ann/ghost.pdf' })], removed: [] });
            fake.release('get_snapshot');
          }
        }, 5);
      },
    });
    await page.locator('[data-tool=compress] .row[data-id="1"]').waitFor();
    await expect.poll(() => page.locator('[data-tool=compress] .row[data-id="9"]').count()).toBe(0);
    await page.context().close();
  });

  it('shows a ring for a running or paused tool and a red dot for failures', async () => {
    const page = await h.open({
      setup: (fake) => {
        const five = (running: boolean) => [
          { status: running ? 'running' : 'done', progress: 0 }, { status: 'done' }, { status: running ? 'done' : 'queued' },
          { status: 'queued' }, { status: 'queued' },
        ].map((j, i) => ({ ...j, input: `/home/ann/${i}.pdf` }));
        fake.setJobs('compress', five(true));
        fake.queues.compress.state = 'running';
        fake.setJobs('split', five(false));
        fake.queues.split.state = 'paused';
        fake.setJobs('merge', [{ status: 'failed' }, { status: 'failed' }, { status: 'failed' }]);
      },
    });
    const entry = (id: string) => page.locator(`.nav-entry[data-page=${id}]`);
    await expect.poll(() => entry('compress').locator('.nav-ring').getAttribute('title')).toBe('Running · 40%');
    await expect.poll(() => entry('compress').locator('.nav-ring.paused').count()).toBe(0);
    await expect.poll(() => entry('split').locator('.nav-ring.paused').getAttribute('title')).toBe('Paused · 40%');
    await expect.poll(() => entry('merge').locator('.nav-dot').getAttribute('title')).toBe('3 failed');
    await expect.poll(() => entry('ocr').locator('.nav-ring, .nav-dot').count()).toBe(0);
    // The ring is drawn from the top, filled to the fraction.
    const dash = await entry('compress').locator('.ring-fill').getAttribute('stroke-dasharray');
    expect(Number(dash!.split(' ')[0])).toBeCloseTo(0.4 * 2 * Math.PI * 6, 3);
    await page.context().close();
  });

  it('asks before quitting, over the Restore screen, and a click outside does not close it', async () => {
    const page = await h.open({ hash: '#restore' });
    await page.evaluate(() => (window as any).__fake.emit('app://confirm-quit', null));
    const dialog = page.getByRole('dialog', { name: 'Files are still being processed' });
    await dialog.waitFor();
    await expect.poll(() => dialog.textContent()).toContain('Files in progress will be restarted next time you open the app. Queued files are kept.');
    await page.mouse.click(5, 5);
    await expect.poll(() => dialog.isVisible()).toBe(true);
    await dialog.getByRole('button', { name: 'Keep working' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await page.evaluate(() => (window as any).__fake.emit('app://confirm-quit', null));
    await dialog.getByRole('button', { name: 'Quit anyway' }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__fake.callsOf('quit_app').length)).toBe(1);
    await page.context().close();
  });

  it('a toast goes away 5 seconds after it was shown', async () => {
    const page = await h.open({ hash: '#compress', clock: true });
    await page.evaluate(() => (window as any).__fake.emit('app://drag-drop', { paths: ['/home/ann/a.pdf'] }));
    const toast = page.locator('[data-tool=compress] .toast');
    await toast.waitFor();
    await expect.poll(() => toast.textContent()).toBe('Added 1 PDF');
    await expect.poll(() => toast.getAttribute('class')).toContain('toast-ok');
    await page.clock.runFor(4900);
    await expect.poll(() => toast.count()).toBe(1);
    await page.clock.runFor(200);
    await expect.poll(() => toast.count()).toBe(0);
    await page.context().close();
  });

  it('uses the dark tokens when the system prefers a dark scheme', async () => {
    for (const [scheme, canvas, panel] of [['dark', 'rgb(17, 17, 17)', 'rgb(30, 30, 30)'], ['light', 'rgb(233, 232, 228)', 'rgb(255, 255, 255)']]) {
      const page = await h.open({ colorScheme: scheme as 'dark' | 'light' });
      await expect.poll(() => page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(canvas);
      await expect.poll(() => page.locator('.page:not([hidden]) .panel').first().evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(panel);
      await page.context().close();
    }
  });

  it('shows a refused command\'s text unchanged', async () => {
    const text = 'Choose an output folder first.';
    const page = await h.open({
      hash: '#compress',
      setup: (fake, refusal) => { fake.setJobs('compress', [{ input: '/home/ann/a.pdf' }]); fake.refuse('start', refusal); },
      arg: text,
    });
    await page.getByRole('button', { name: 'Start' }).click();
    await expect.poll(() => page.locator('[data-tool=compress] .toast-error').textContent()).toBe(text);
    await page.context().close();
  });

  it('shows a file name that looks like markup as text', async () => {
    const name = '<img src=x onerror=alert(1)>.pdf';
    const page = await h.open({
      hash: '#compress',
      setup: (fake, n) => fake.setJobs('compress', [{ input: `/home/ann/${n}`, status: 'failed', message: `<b>${n}</b>` }]),
      arg: name,
    });
    let alerted = false;
    page.on('dialog', (d) => { alerted = true; d.dismiss(); });
    const row = page.locator('[data-tool=compress] .row[data-id="1"]');
    await row.waitFor();
    await expect.poll(() => row.locator('.file-name').textContent()).toBe(name);
    await expect.poll(() => row.locator('.status-message').textContent()).toBe(`<b>${name}</b>`);
    await expect.poll(() => page.locator('img, b').count()).toBe(0);
    expect(alerted).toBe(false);
    await page.context().close();
  });
});
