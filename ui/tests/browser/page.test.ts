import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { chromiumMissing } from './harness';
import { useHarness } from './suite';

const h = useHarness();

const fake = (page: Page) => ({
  calls: (cmd: string) => page.evaluate((c) => (window as any).__fake.callsOf(c).map((x: any) => x.args), cmd),
  run: (fn: string) => page.evaluate(`(() => { const fake = window.__fake; ${fn} })()`),
});
const tool = (page: Page, key: string) => page.locator(`[data-tool=${key}]`);
const row = (page: Page, key: string, id: number) => tool(page, key).locator(`.row[data-id="${id}"]`);
/** Job ids in the order the table shows them. */
const shownIds = (page: Page, key: string) => tool(page, key).locator('.rows > .row').evaluateAll((rows) =>
  rows.map((r) => [parseFloat((r as HTMLElement).style.top), Number((r as HTMLElement).dataset.id)])
    .sort((a, b) => a[0] - b[0]).map((x) => x[1]));
const selectedIds = (page: Page, key: string) => tool(page, key).locator('.rows > .row[aria-selected=true]').evaluateAll((rows) =>
  rows.map((r) => Number((r as HTMLElement).dataset.id)).sort((a, b) => a - b));

describe.skipIf(chromiumMissing)('tool page', () => {
  it('Shift-click with the anchor filtered out toggles only the clicked row and makes it the anchor', async () => {
    const page = await h.open({
      hash: '#compress',
      setup: (f) => f.setJobs('compress', [{ input: '/a/1.pdf' }, { input: '/a/2.pdf', status: 'done' }, { input: '/a/3.pdf' }, { input: '/a/4.pdf' }]),
    });
    await row(page, 'compress', 2).click();
    await row(page, 'compress', 2).click();
    await tool(page, 'compress').getByRole('button', { name: /^Queued/ }).click();
    await row(page, 'compress', 4).click({ modifiers: ['Shift'] });
    await expect.poll(() => selectedIds(page, 'compress')).toEqual([4]);
    await row(page, 'compress', 1).click({ modifiers: ['Shift'] });
    await expect.poll(() => selectedIds(page, 'compress')).toEqual([1, 3, 4]);
    await page.context().close();
  });

  it('builds the rows in view at once after a long jump and 12 rows above and below it after that, no more', async () => {
    const page = await h.open({
      hash: '#compress',
      setup: (f) => f.setJobs('compress', Array.from({ length: 2000 }, (_, i) => ({ input: `/a/${i + 1}.pdf` }))),
    });
    await row(page, 'compress', 1).waitFor();
    const body = tool(page, 'compress').locator('.table-body');
    const view = await body.evaluate((el) => el.clientHeight);
    // Row 1000 (index 999) to the top of the view, built in the frame that shows it.
    const built = await body.evaluate((el) => new Promise<number[]>((ok) => {
      el.scrollTop = 999 * 62;
      requestAnimationFrame(() => ok([...el.querySelectorAll('.rows > .row')].map((r) => Number((r as HTMLElement).dataset.id))));
    }));
    const inView = Array.from({ length: Math.ceil(view / 62) }, (_, i) => 1000 + i);
    expect(built).toEqual(expect.arrayContaining(inView));
    const expected = Array.from({ length: inView.length + 24 }, (_, i) => 988 + i);
    await expect.poll(() => shownIds(page, 'compress')).toEqual(expected);
    await page.context().close();
  });

  it('the select-all box is mixed with part of the list selected, and selects or deselects the listed jobs', async () => {
    const page = await h.open({ hash: '#compress', setup: (f) => f.setJobs('compress', [{}, {}, {}].map((_, i) => ({ input: `/a/${i}.pdf` }))) });
    await row(page, 'compress', 1).click();
    const box = tool(page, 'compress').locator('.header-row input[type=checkbox]');
    await expect.poll(() => box.evaluate((el) => (el as HTMLInputElement).indeterminate)).toBe(true);
    await expect.poll(() => box.getAttribute('aria-label')).toBe('Select all');
    await box.click();
    await expect.poll(() => selectedIds(page, 'compress')).toEqual([1, 2, 3]);
    await expect.poll(() => box.getAttribute('aria-label')).toBe('Deselect all');
    await box.click();
    await expect.poll(() => selectedIds(page, 'compress')).toEqual([]);
    await page.context().close();
  });

  it('keys select, clear and remove on the visible page, but not while typing', async () => {
    const page = await h.open({ hash: '#compress', setup: (f) => { f.setJobs('compress', [{ input: '/a/1.pdf' }, { input: '/a/2.pdf' }]); f.setJobs('split', [{}]); } });
    await row(page, 'compress', 1).waitFor();
    const search = tool(page, 'compress').getByPlaceholder('Filter by name…');
    await search.fill('a');
    await search.press('Control+a');
    await search.press('Delete');
    await expect.poll(() => selectedIds(page, 'compress')).toEqual([]);
    await search.fill('');
    await page.locator('.page-header h1:visible').click();
    await page.keyboard.press('Control+a');
    await expect.poll(() => selectedIds(page, 'compress')).toEqual([1, 2]);
    await page.keyboard.press('Escape');
    await expect.poll(() => selectedIds(page, 'compress')).toEqual([]);
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Delete');
    await expect.poll(() => fake(page).calls('remove_jobs')).toEqual([{ tool: 'compress', ids: [1, 2] }]);
    await page.context().close();
  });

  it('shows the new order after Process next only once the snapshot is read again', async () => {
    const page = await h.open({ hash: '#compress', setup: (f) => f.setJobs('compress', [1, 2, 3].map((n) => ({ input: `/h/f${n}.pdf` }))) });
    await row(page, 'compress', 3).click();
    await tool(page, 'compress').getByRole('button', { name: 'Process next' }).click();
    await expect.poll(() => fake(page).calls('get_snapshot').then((c) => c.filter((a: any) => a.tool === 'compress').length)).toBe(2);
    await expect.poll(() => shownIds(page, 'compress')).toEqual([3, 1, 2]);
    await expect.poll(() => fake(page).calls('prioritize_jobs')).toEqual([{ tool: 'compress', ids: [3] }]);
    await page.context().close();
  });

  it.each([
    ['ocr', { status: 'done', output: '/home/ann/a_ocr.PDF', attempts: 1 }, ['Send to Compress', 'Open', 'Show in file manager', 'Log', 'Remove from list']],
    ['ocr', { status: 'done', output: '/home/ann/a.txt', attempts: 1 }, ['Open', 'Show in file manager', 'Log', 'Remove from list']],
    ['extract', { status: 'skipped', errorKind: 'no_text', attempts: 1 }, ['Send to Bulk OCR', 'Retry', 'Log', 'Remove from list']],
    ['extract', { status: 'done', output: '/h/a.txt', extra: { pagesWithoutText: 2, pageCount: 3 }, attempts: 1 }, ['Send to Bulk OCR', 'Open', 'Show in file manager', 'Log', 'Remove from list']],
    ['split', { status: 'done', output: '/h/a_01.pdf', outputs: ['/h/a_01.pdf', '/h/a_02.pdf'], attempts: 1 }, ['Send the parts to Merge', 'Open', 'Show in file manager', 'Log', 'Remove from list']],
    ['compress', { status: 'failed', attempts: 1 }, ['Retry', 'Log', 'Remove from list']],
    ['compress', { status: 'cancelled' }, ['Retry', 'Remove from list']],
    ['compress', { status: 'queued' }, ['Cancel', 'Remove from list']],
    ['compress', { status: 'running', attempts: 1 }, ['Log', 'Cancel']],
  ])('%s row actions for %j', async (key, fields, labels) => {
    const page = await h.open({ hash: `#${key}`, setup: (f, a) => f.setJobs(a.key, [{ input: '/home/ann/a.pdf', ...a.fields }]), arg: { key, fields } });
    const cell = row(page, key, 1).locator('.actions-cell');
    await cell.waitFor({ state: 'attached' });
    await expect.poll(() => cell.locator('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')))).toEqual(labels);
    await page.context().close();
  });

  it('Send to adds to the other tool and shows it; a folder output opens, a file is shown in its folder', async () => {
    const page = await h.open({
      hash: '#split',
      setup: (f) => f.setJobs('split', [
        { input: '/h/a.pdf', status: 'done', output: '/h/a_01.pdf', outputs: ['/h/a_01.pdf', '/h/a_02.pdf'] },
        { input: '/h/b.pdf', status: 'done', output: '/h/b', outputs: ['/h/b/b_01.pdf', '/h/b/b_02.pdf'] },
      ]),
    });
    await row(page, 'split', 1).hover();
    await row(page, 'split', 1).getByRole('button', { name: 'Show in file manager' }).click();
    await row(page, 'split', 2).hover();
    await row(page, 'split', 2).getByRole('button', { name: 'Show in file manager' }).click();
    await expect.poll(() => fake(page).calls('reveal_path')).toEqual([{ path: '/h/a_01.pdf' }]);
    await expect.poll(() => fake(page).calls('open_path')).toEqual([{ path: '/h/b' }]);
    await row(page, 'split', 1).hover();
    await row(page, 'split', 1).getByRole('button', { name: 'Send the parts to Merge' }).click();
    await expect.poll(() => page.locator('.nav-entry.active .nav-label').textContent()).toBe('Merge');
    await expect.poll(() => fake(page).calls('add_paths')).toEqual([{ tool: 'merge', paths: ['/h/a_01.pdf', '/h/a_02.pdf'] }]);
    await page.context().close();
  });

  it('the log viewer reads the log every second while the job runs, and stops after', async () => {
    const page = await h.open({
      hash: '#compress', clock: true,
      setup: (f) => {
        f.setJobs('compress', [{ input: '/h/a.pdf', status: 'running', attempts: 1 }]);
        f.queues.compress.logs[1] = ['── attempt 1: a.pdf', '[WARNING] odd font', '[FAILED] broke', 'plain'];
      },
    });
    await row(page, 'compress', 1).hover();
    await row(page, 'compress', 1).getByRole('button', { name: 'Log' }).click();
    const viewer = page.getByRole('dialog', { name: 'a.pdf' });
    await viewer.locator('.log-line').first().waitFor();
    await expect.poll(() => viewer.locator('.log-line').evaluateAll((ls) => ls.map((l) => l.className.trim()))).toEqual(
      ['log-line heading', 'log-line warn', 'log-line error', 'log-line']);
    const reads = async () => (await fake(page).calls('job_log')).length;
    await page.clock.runFor(3000);
    await expect.poll(reads).toBe(4);
    await fake(page).run("fake.update('compress', [{ id: 1, status: 'done', output: '/h/a_c.pdf' }]);");
    await page.clock.runFor(100);
    const after = await reads();
    await page.clock.runFor(5000);
    await expect.poll(() => reads()).toBe(after);
    await page.keyboard.press('Escape');
    await expect.poll(() => viewer.count()).toBe(0);
    await page.context().close();
  });

  it('shows the drop overlay from the shell\'s drag events and adds the dropped paths on the visible page only', async () => {
    const page = await h.open({ hash: '#extract' });
    await fake(page).run("fake.emit('app://drag-enter', { paths: ['/h/a.pdf'] });");
    const overlay = tool(page, 'extract').locator('.drop-overlay');
    await overlay.waitFor();
    await expect.poll(() => overlay.textContent()).toBe('Drop to add PDFs');
    await fake(page).run("fake.emit('app://drag-leave', null);");
    await overlay.waitFor({ state: 'detached' });
    await fake(page).run("fake.emit('app://drag-over', null); fake.emit('app://drag-drop', { paths: ['/h/a.pdf', '/h/b.txt'] });");
    await expect.poll(() => fake(page).calls('add_paths')).toEqual([{ tool: 'extract', paths: ['/h/a.pdf', '/h/b.txt'] }]);
    await expect.poll(() => overlay.count()).toBe(0);
    await expect.poll(() => tool(page, 'extract').locator('.toast').textContent()).toBe('Added 1 PDF · 1 not PDFs');
    await page.context().close();
  });

  it('a hidden tool keeps its ring current and makes its finished toast, seen only within 5 s', async () => {
    const page = await h.open({ hash: '#ocr', clock: true, setup: (f) => f.setJobs('compress', [{ input: '/h/a.pdf', status: 'queued' }]) });
    await fake(page).run("fake.setState('compress', 'running'); fake.update('compress', [{ id: 1, status: 'running', progress: 0.5 }]);");
    await expect.poll(() => page.locator('.nav-entry[data-page=compress] .nav-ring').getAttribute('title')).toBe('Running · 50%');
    await fake(page).run("fake.update('compress', [{ id: 1, status: 'done' }]); fake.setState('compress', 'idle'); fake.emit('engine://compress/finished', { done: 1, failed: 0, skipped: 0 });");
    await expect.poll(() => page.locator('.nav-entry[data-page=compress] .nav-ring').count()).toBe(0);
    await expect.poll(() => page.locator('.toast').count()).toBe(0);
    await page.clock.runFor(3000);
    await page.locator('.nav-entry[data-page=compress]').click();
    await expect.poll(() => tool(page, 'compress').locator('.toast').textContent()).toBe('Queue finished — 1 done');
    await page.clock.runFor(2100);
    await expect.poll(() => page.locator('.toast').count()).toBe(0);
    await page.context().close();
  });

  it('a refused add shows its text and leaves the list alone', async () => {
    const page = await h.open({
      hash: '#compress',
      setup: (f) => { f.setJobs('compress', [{ input: '/h/a.pdf' }]); f.dialogAnswers.push(['/h/b.pdf']); f.refuse('add_paths', 'Unknown tool: compress'); },
    });
    await tool(page, 'compress').getByRole('button', { name: 'Add files' }).click();
    await expect.poll(() => tool(page, 'compress').locator('.toast-error').textContent()).toBe('Unknown tool: compress');
    await expect.poll(() => shownIds(page, 'compress')).toEqual([1]);
    const dialog = await page.evaluate(() => (window as any).__fake.dialogCalls[0]);
    expect(dialog).toEqual({ dialog: 'dialog_open', args: { multiple: true, directory: false, filters: [{ name: 'PDF', extensions: ['pdf', 'PDF'] }] } });
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('merge page', () => {
  it('one group made from files is edited in place; a second group brings the table and the side panel', async () => {
    const page = await h.open({
      hash: '#merge',
      setup: (f) => {
        f.setJobs('merge', [{ input: '/h/a.pdf', inputs: ['/h/a.pdf', '/h/b.pdf', '/h/c.pdf'] }]);
        Object.assign(f.pageCounts, { '/h/a.pdf': 1, '/h/b.pdf': 2, '/h/c.pdf': 3 });
      },
    });
    const editor = tool(page, 'merge').locator('.group-editor');
    await expect.poll(() => editor.locator('.group-title').textContent()).toBe('Merged 3 files · 6 pages · 1000 B');
    await expect.poll(() => editor.locator('.group-output').textContent()).toBe('Saves as Merged.pdf next to the first file');
    await expect.poll(() => tool(page, 'merge').locator('.table').count()).toBe(0);
    await fake(page).run("fake.update('merge', [{ id: 2, input: '/h/d/x.pdf', inputs: ['/h/d/x.pdf', '/h/d/y.pdf'], name: 'd', groupDir: '/h/d' }]);");
    await row(page, 'merge', 2).waitFor();
    await expect.poll(() => tool(page, 'merge').locator('.side-panel').textContent()).toBe('Select a merge to see and reorder its files.');
    await row(page, 'merge', 2).click();
    const side = tool(page, 'merge').locator('.side-panel .group-editor');
    await expect.poll(() => side.locator('.group-output').textContent()).toBe('Saves as d.pdf next to the folder');
    await expect.poll(() => side.locator('.group-file-name > span[title]').allTextContents()).toEqual(['x.pdf', 'y.pdf']);
    await page.context().close();
  });

  it('dragging the third file onto the first makes it the first', async () => {
    const page = await h.open({ hash: '#merge', setup: (f) => f.setJobs('merge', [{ input: '/h/a.pdf', inputs: ['/h/a.pdf', '/h/b.pdf', '/h/c.pdf'] }]) });
    const items = tool(page, 'merge').locator('.group-file');
    await items.nth(2).dragTo(items.nth(0));
    await expect.poll(() => fake(page).calls('merge_reorder')).toEqual([{ groupId: 1, inputs: ['/h/c.pdf', '/h/a.pdf', '/h/b.pdf'] }]);
    await expect.poll(() => items.locator('.group-file-name > span[title]').allTextContents()).toEqual(['c.pdf', 'a.pdf', 'b.pdf']);
    await page.context().close();
  });

  it('removing the last file sends an empty list and the group goes', async () => {
    const page = await h.open({ hash: '#merge', setup: (f) => f.setJobs('merge', [{ input: '/h/a.pdf', inputs: ['/h/a.pdf'] }]) });
    await tool(page, 'merge').getByRole('button', { name: 'Remove from this merge' }).click();
    await expect.poll(() => fake(page).calls('merge_reorder')).toEqual([{ groupId: 1, inputs: [] }]);
    await tool(page, 'merge').locator('.drop-zone').waitFor();
    await page.context().close();
  });

  it('a refused reorder puts the old order back and shows the text', async () => {
    const page = await h.open({
      hash: '#merge',
      setup: (f) => { f.setJobs('merge', [{ input: '/h/a.pdf', inputs: ['/h/a.pdf', '/h/b.pdf'] }]); f.refuse('merge_reorder', '/h/b.pdf isn\'t in this group'); },
    });
    await tool(page, 'merge').getByRole('button', { name: 'Reverse' }).click();
    await expect.poll(() => tool(page, 'merge').locator('.toast-error').textContent()).toBe('/h/b.pdf isn\'t in this group');
    await expect.poll(() => tool(page, 'merge').locator('.group-file-name > span[title]').allTextContents()).toEqual(['a.pdf', 'b.pdf']);
    await page.context().close();
  });

  it('Save as… offers the group\'s name and sets the output; use default clears it', async () => {
    const page = await h.open({
      hash: '#merge',
      setup: (f) => { f.setJobs('merge', [{ input: '/h/a.pdf', inputs: ['/h/a.pdf', '/h/b.pdf'] }]); f.dialogAnswers.push('/home/ann/out.pdf'); },
    });
    await tool(page, 'merge').getByRole('button', { name: 'Save as…' }).click();
    await expect.poll(() => fake(page).calls('merge_set_output')).toEqual([{ groupId: 1, path: '/home/ann/out.pdf' }]);
    await expect.poll(() => page.evaluate(() => (window as any).__fake.dialogCalls[0].args)).toEqual({ defaultPath: 'Merged.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    const output = tool(page, 'merge').locator('.group-output');
    await expect.poll(() => output.textContent()).toBe('Saves to ~/out.pdf use default');
    await output.getByRole('button', { name: 'use default' }).click();
    await expect.poll(() => fake(page).calls('merge_set_output').then((c) => c[1])).toEqual({ groupId: 1, path: null });
    await page.context().close();
  });

  it('an empty queued group blocks Start with a red banner', async () => {
    const page = await h.open({ hash: '#merge', setup: (f) => f.setJobs('merge', [{ input: '/h/a.pdf', inputs: ['/h/a.pdf', '/h/b.pdf'], groupDir: '/h' }, { input: '/h/x.pdf', inputs: [] }]) });
    await tool(page, 'merge').locator('.banner.error').waitFor();
    await expect.poll(() => tool(page, 'merge').locator('.banner.error').textContent()).toBe('A merge has no files. Add some or remove it.');
    await expect.poll(() => tool(page, 'merge').getByRole('button', { name: 'Start' }).isDisabled()).toBe(true);
    await page.context().close();
  });
});
