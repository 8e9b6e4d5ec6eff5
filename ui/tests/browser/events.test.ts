// What the page does with what the back end sends when it is not what the page asked for: events
// outside the records, drags that bring no files, a refused save, another job's log.
import { describe, expect, it } from 'vitest';
import { chromiumMissing, settled } from './harness';
import { fake, poll, row, tool } from './helpers';
import { useHarness } from './suite';

const h = useHarness();

describe.skipIf(chromiumMissing)('events outside the records', () => {
  it('leave the page working: unknown statuses are left out, missing counts are 0, missing settings kept', async () => {
    const page = await h.open({ hash: '#compress', setup: (f) => f.setJobs('compress', [{ input: '/h/a.pdf' }, { input: '/h/b.pdf', status: 'done' }]) });
    const t = tool(page, 'compress');
    await row(page, 'compress', 2).waitFor();
    await fake(page).run(`
      fake.emit('engine://compress/jobs', { upserts: [fake.job({ id: 3, input: '/h/c.pdf', status: 'exploded' }),
        { id: 4, input: '/h/d.pdf', status: 'queued' }, 'nonsense'], removed: [] });
      fake.emit('engine://compress/finished', {});
      fake.emit('engine://compress/meta', { state: 'running' });
      fake.emit('engine://compress/finished', { done: 'many' });
      fake.emit('engine://compress/meta', 7);
    `);
    await poll(() => t.locator('.toast').allTextContents()).toEqual(['Queue finished — 0 done', 'Queue finished — 0 done']);
    expect(await t.locator('.settings-panel').count()).toBe(1);
    expect(await t.getByRole('button', { name: 'Pause' }).count()).toBe(1);
    // The job without a size or progress shows as queued; the one of no known status is not shown.
    await row(page, 'compress', 4).waitFor();
    expect(await row(page, 'compress', 3).count()).toBe(0);
    expect(await t.locator('.summary-line').textContent()).toContain('1 / 3 files');
    expect(await page.locator('body').textContent()).not.toContain('NaN');
    // And the next events are shown.
    await fake(page).run("fake.update('compress', [{ id: 1, status: 'done' }]); fake.setState('compress', 'idle');");
    await poll(() => t.locator('.summary-line strong').first().textContent()).toBe('2');
    expect(await t.getByRole('button', { name: 'Start' }).count()).toBe(1);
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('a page that breaks', () => {
  it('shows what broke, leaves the other pages working, and is built again on Try again', async () => {
    const page = await h.open({
      hash: '#ocr',
      setup: (f) => {
        // A redaction record whose item is no object: the page cannot draw it.
        f.setJobs('ocr', [{ input: '/h/a.pdf', status: 'done', extra: { redactionLog: { items: [null] } } }]);
        f.setJobs('compress', [{ input: '/h/b.pdf' }]);
      },
    });
    const fault = page.locator('section.page-fault[aria-label="Bulk OCR"]');
    await fault.waitFor();
    expect(await fault.locator('.banner').textContent()).toContain('Something went wrong on this page.');
    await page.locator('.nav-entry[data-page=compress]').click();
    await row(page, 'compress', 1).waitFor();
    expect(await fault.isHidden()).toBe(true);
    await page.locator('.nav-entry[data-page=ocr]').click();
    await fake(page).run("fake.queues.ocr.jobs = [];");
    await fault.getByRole('button', { name: 'Try again' }).click();
    await tool(page, 'ocr').locator('.drop-zone').waitFor();
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('drags', () => {
  it('the overlay is only for drags that bring files', async () => {
    const page = await h.open({ hash: '#extract' });
    const overlay = tool(page, 'extract').locator('.drop-overlay');
    // A link dragged from a web page: a uri-list without local files.
    await fake(page).run("fake.emit('app://drag-enter', { paths: [] }); fake.emit('app://drag-over', {});");
    await fake(page).run("fake.emit('app://drag-enter', { paths: ['/h/a.pdf'] });");
    await overlay.waitFor();
    await fake(page).run("fake.emit('app://drag-leave', null); fake.emit('app://drag-enter', { paths: [] }); fake.emit('app://drag-over', {});");
    await overlay.waitFor({ state: 'detached' });
    await fake(page).run("fake.emit('app://drag-drop', { paths: [] }); fake.emit('app://drag-over', {});");
    await settled(page);
    expect(await overlay.count()).toBe(0);
    expect(await fake(page).calls('add_paths')).toEqual([]);
    await page.context().close();
  });

  it.each([
    ['the shell reports only drags with files', false],
    ['the shell reports every drag', true],
  ])('Merge: dragging the third file onto the first reorders (%s)', async (_name, every) => {
    const page = await h.open({
      hash: '#merge',
      setup: (f, all) => { f.reportsEveryDrag = all; f.setJobs('merge', [{ input: '/h/a.pdf', inputs: ['/h/a.pdf', '/h/b.pdf', '/h/c.pdf'] }]); },
      arg: every,
    });
    const files = tool(page, 'merge').locator('.group-file');
    const names = () => files.locator('.group-file-name > span:first-child').allTextContents();
    await poll(names).toEqual(['a.pdf', 'b.pdf', 'c.pdf']);
    // A drag at a user's pace: the shell's events for it reach the page while it goes on.
    const box = async (i: number) => (await files.nth(i).locator('.grip').boundingBox())!;
    const from = await box(2);
    const to = await box(0);
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2 + 4, { steps: 8 });
    if (every) await poll(() => fake(page).run('return fake.dragReports')).toBeGreaterThan(1);
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 4 });
    await page.mouse.up();
    await poll(() => fake(page).calls('merge_reorder')).toEqual([{ groupId: 1, inputs: ['/h/c.pdf', '/h/a.pdf', '/h/b.pdf'] }]);
    await poll(names).toEqual(['c.pdf', 'a.pdf', 'b.pdf']);
    expect(await tool(page, 'merge').locator('.drop-overlay').count()).toBe(0);
    expect(await fake(page).calls('add_paths')).toEqual([]);
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('Start after a refused background save', () => {
  it('shows the refusal and starts nothing; once the save is taken, Start starts', async () => {
    const page = await h.open({
      hash: '#compress',
      setup: (f) => { f.setJobs('compress', [{ input: '/h/a.pdf' }]); f.refuse('set_settings', 'Invalid settings: preset'); },
    });
    await tool(page, 'compress').locator('.settings-panel').getByLabel('Strong', { exact: true }).check();
    await poll(() => fake(page).calls('set_settings')).toHaveLength(1);
    await tool(page, 'compress').getByRole('button', { name: 'Start' }).click();
    await poll(() => tool(page, 'compress').locator('.toast-error').textContent()).toBe('Invalid settings: preset');
    expect(await fake(page).calls('start')).toEqual([]);
    await fake(page).run("fake.allow('set_settings');");
    await tool(page, 'compress').getByRole('button', { name: 'Start' }).click();
    await poll(() => fake(page).calls('start')).toHaveLength(1);
    expect((await fake(page).calls('set_settings')).at(-1).settings.preset).toBe('strong');
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('the log viewer', () => {
  it('opens empty for another job, and stays empty when its read fails', async () => {
    const page = await h.open({
      hash: '#compress',
      setup: (f) => {
        f.setJobs('compress', [{ input: '/h/a.pdf', status: 'failed', attempts: 1 }, { input: '/h/b.pdf', status: 'failed', attempts: 1 }]);
        f.queues.compress.logs[1] = ['[FAILED] a broke'];
        f.queues.compress.logs[2] = ['[FAILED] b broke'];
      },
    });
    const open = async (id: number) => {
      await row(page, 'compress', id).hover();
      await row(page, 'compress', id).getByRole('button', { name: 'Log' }).click();
    };
    const lines = () => page.locator('.log-viewer .log-body').textContent();
    await open(1);
    await poll(lines).toBe('[FAILED] a broke');
    await page.keyboard.press('Escape');
    await fake(page).run("fake.hold('job_log');");
    await open(2);
    await poll(() => fake(page).calls('job_log')).toHaveLength(2);
    expect(await lines()).toBe('No log output (logs are kept for this session only).');
    await fake(page).run("fake.refuse('job_log', 'gone'); fake.release('job_log');");
    await page.keyboard.press('Escape');
    await open(1);
    await poll(() => fake(page).calls('job_log')).toHaveLength(3);
    expect(await lines()).toBe('No log output (logs are kept for this session only).');
    await page.context().close();
  });
});
