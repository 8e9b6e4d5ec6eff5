import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { chromiumMissing } from './harness';
import { useHarness } from './suite';

const h = useHarness();

const tool = (page: Page, key: string) => page.locator(`[data-tool=${key}]`);
const calls = (page: Page, cmd: string) => page.evaluate((c) => (window as any).__fake.callsOf(c).map((x: any) => x.args), cmd);
/** What has the focus: its accessible name or text, and whether it lies inside `within`. */
const focused = (page: Page, within = '.modal') => page.evaluate((sel) => {
  const el = document.activeElement as HTMLElement | null;
  return { name: el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? '', inside: !!el?.closest(sel) };
}, within);

// A done, a failed and a queued row of each tool (Merge: several groups, so the table shows).
const ROWS: Record<string, object[]> = {
  ocr: [
    { input: '/home/ann/scans/a.pdf', status: 'done', output: '/home/ann/scans/a_ocr.pdf', outputs: ['/home/ann/scans/a_ocr.pdf'], attempts: 1, pages: 3, outputSize: 800 },
    { input: '/home/ann/scans/b.pdf', status: 'failed', attempts: 1, message: 'The file is encrypted' },
    { input: '/home/ann/scans/c.pdf' },
  ],
  compress: [
    { input: '/home/ann/scans/a.pdf', status: 'done', output: '/home/ann/scans/a_compressed.pdf', outputs: ['/home/ann/scans/a_compressed.pdf'], attempts: 1, outputSize: 400 },
    { input: '/home/ann/scans/b.pdf', status: 'failed', attempts: 1, message: 'The file is damaged' },
    { input: '/home/ann/scans/c.pdf' },
  ],
  merge: [
    { input: '/home/ann/a/1.pdf', inputs: ['/home/ann/a/1.pdf', '/home/ann/a/2.pdf'], name: 'a', groupDir: '/home/ann/a', status: 'done', output: '/home/ann/a.pdf', outputs: ['/home/ann/a.pdf'], attempts: 1 },
    { input: '/home/ann/b/1.pdf', inputs: ['/home/ann/b/1.pdf', '/home/ann/b/2.pdf'], name: 'b', groupDir: '/home/ann/b', status: 'failed', attempts: 1, message: '2.pdf is encrypted' },
    { input: '/home/ann/c/1.pdf', inputs: ['/home/ann/c/1.pdf', '/home/ann/c/2.pdf'], name: 'c', groupDir: '/home/ann/c' },
  ],
};

/** Every action button of row `id`, with its box, once the row has the keyboard focus. */
async function actionsOf(page: Page, key: string, id: number) {
  const row = tool(page, key).locator(`.rows > .row[data-id="${id}"]`);
  await row.scrollIntoViewIfNeeded();
  await row.focus();
  const buttons = row.locator('.actions-cell button');
  await expect.poll(() => buttons.first().isVisible()).toBe(true);
  const out: { label: string; box: { x: number; y: number; width: number; height: number } }[] = [];
  for (const b of await buttons.all()) out.push({ label: (await b.getAttribute('aria-label'))!, box: (await b.boundingBox())! });
  return out;
}

async function paneBox(pane: Locator) {
  return pane.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
}

describe.skipIf(chromiumMissing)('row actions stay inside the list pane', () => {
  it.each([
    [1200, 780, 'ocr'], [1200, 780, 'compress'], [1200, 780, 'merge'],
    [900, 560, 'ocr'], [900, 560, 'compress'], [900, 560, 'merge'],
  ])('at %i×%i with Settings open: %s', async (width, height, key) => {
    const page = await h.open({ hash: `#${key}`, viewport: { width, height }, setup: (f, a) => f.setJobs(a.key, a.rows), arg: { key, rows: ROWS[key] } });
    const t = tool(page, key);
    await t.locator('.settings-panel').waitFor();
    const pane = t.locator('.list-pane');
    const box = await paneBox(pane);
    const expected: Record<number, string[]> = {
      1: [...(key === 'ocr' ? ['Send to Compress'] : []), 'Open', 'Show in file manager', 'Log', 'Remove from list'],
      2: ['Retry', 'Log', 'Remove from list'],
      3: ['Cancel', 'Remove from list'],
    };
    for (const id of [1, 2, 3]) {
      const actions = await actionsOf(page, key, id);
      expect(actions.map((a) => a.label)).toEqual(expected[id]);
      for (const { label, box: b } of actions) {
        expect({ id, label, inside: b.x >= box.left && b.x + b.width <= box.right && b.y >= box.top && b.y + b.height <= box.bottom })
          .toEqual({ id, label, inside: true });
      }
    }
    // Each row's status shows at rest as well, clear of everything, at whatever width.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.mouse.move(1, 1);
    for (const id of [1, 2, 3]) {
      const chip = t.locator(`.rows > .row[data-id="${id}"] .chip`);
      await expect.poll(() => chip.evaluate((el) => {
        el.closest('.row')!.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        const pane = el.closest('.list-pane')!.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + 4, r.top + r.height / 2);
        return r.left >= pane.left && r.right <= pane.right && !!hit && el.contains(hit);
      }), { message: `status of row ${id}` }).toBe(true);
    }
    // Nothing of the page is under the settings panel.
    const settings = await paneBox(t.locator('.settings-panel'));
    for (const name of ['Stop', 'Retry failed', 'Clear all']) {
      const b = (await t.getByRole('button', { name, exact: true }).boundingBox())!;
      expect(b.x + b.width <= settings.left).toBe(true);
    }
    expect(box.right <= settings.left).toBe(true);
    if (key === 'merge') {
      // The side panel beside would leave the list narrower than its columns: it goes below.
      await expect.poll(() => t.locator('.side-panel').textContent()).toBe('Select a merge to see and reorder its files.');
      await t.locator('.rows > .row[data-id="3"]').click();
      const side = await paneBox(t.locator('.side-panel'));
      expect(side.top >= (await paneBox(pane)).bottom).toBe(true);
      await t.locator('.side-panel .group-editor').waitFor();
    }
    await page.context().close();
  });

  it('a row shows its actions while it or one of them has the keyboard focus', async () => {
    const page = await h.open({ hash: '#compress', setup: (f, r) => f.setJobs('compress', r), arg: ROWS.compress });
    const row = tool(page, 'compress').locator('.rows > .row[data-id="1"]');
    const open = row.getByRole('button', { name: 'Open', exact: true });
    await row.waitFor();
    await expect.poll(() => open.isVisible()).toBe(false);
    await row.focus();
    await expect.poll(() => open.isVisible()).toBe(true);
    await page.keyboard.press('Tab');
    expect((await focused(page, '.rows > .row[data-id="1"]')).inside).toBe(true);
    await page.keyboard.press('Enter');
    await expect.poll(() => calls(page, 'open_path')).toEqual([{ path: '/home/ann/scans/a_compressed.pdf' }]);
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('merge group view', () => {
  const group = { input: '/home/ann/m/1.pdf', inputs: ['/home/ann/m/1.pdf', '/home/ann/m/2.pdf'], sizeBytes: 2000 };

  it.each([
    ['queued', {}, null, []],
    ['failed', { status: 'failed', attempts: 1, message: '2.pdf is encrypted: give its password first' }, 'Failed',
      ['Retry', 'Log', 'Remove from list']],
    ['done', { status: 'done', attempts: 1, warnings: 2, output: '/home/ann/m/Merged.pdf', outputs: ['/home/ann/m/Merged.pdf'] }, 'Done',
      ['Open', 'Show in file manager', 'Log', 'Remove from list']],
  ])('a %s group shows its status cell and actions', async (_name, fields, chip, actions) => {
    const page = await h.open({ hash: '#merge', setup: (f, j) => f.setJobs('merge', [j]), arg: { ...group, ...fields } });
    const view = tool(page, 'merge').locator('.group-view');
    await view.locator('.group-editor').waitFor();
    const outcome = view.locator('.group-outcome');
    if (chip === null) {
      await expect.poll(() => outcome.count()).toBe(0);
    } else {
      await expect.poll(() => outcome.locator('.chip').textContent()).toBe(chip);
      await expect.poll(() => outcome.locator('.row-actions button').evaluateAll((b) => b.map((x) => x.getAttribute('aria-label')))).toEqual(actions);
      const text = await outcome.textContent();
      if ((fields as any).message) expect(text).toContain((fields as any).message);
      if ((fields as any).warnings) expect(text).toContain('2 warnings');
    }
    if (chip === 'Done') {
      await outcome.getByRole('button', { name: 'Open', exact: true }).click();
      await expect.poll(() => calls(page, 'open_path')).toEqual([{ path: '/home/ann/m/Merged.pdf' }]);
    }
    if (chip === 'Failed') {
      await outcome.getByRole('button', { name: 'Log', exact: true }).click();
      await page.getByRole('dialog', { name: '1.pdf' }).waitFor();
    }
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('dialogs take the keyboard', () => {
  /** Tab and Shift+Tab a few times round: the focus never leaves the dialog. */
  async function tabsStayInside(page: Page) {
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      expect({ key, ...(await focused(page)) }).toMatchObject({ key, inside: true });
    }
  }

  it('the quit confirmation: focus on Keep working, Tab kept inside, Escape keeps working, focus given back', async () => {
    const page = await h.open({ hash: '#compress' });
    await tool(page, 'compress').locator('.toolbar').getByRole('button', { name: 'Add files' }).focus();
    await page.evaluate(() => (window as any).__fake.emit('app://confirm-quit', null));
    const dialog = page.getByRole('dialog', { name: 'Files are still being processed' });
    await dialog.waitFor();
    await expect.poll(() => focused(page)).toEqual({ name: 'Keep working', inside: true });
    await tabsStayInside(page);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => calls(page, 'quit_app')).toEqual([]);
    await expect.poll(() => focused(page, '[data-tool=compress]')).toEqual({ name: 'Add files', inside: true });
    await page.context().close();
  });

  const record = { items: [{ tag: 'NAME', count: 1, distinct: 1, pages: [1], how: { tag: 1 } }], pageCount: 1 };
  it.each([
    { what: 'the log viewer, from a failed row', hash: '#compress', dialog: 'b.pdf', opener: '[data-tool=compress] .rows > .row[data-id="2"] button[aria-label=Log]',
      setup: (f: any, a: any) => { f.setJobs('compress', a.rows); f.queues.compress.logs[2] = ['[FAILED] The file is damaged']; } },
    { what: 'the review dialog', hash: '#ocr', dialog: 'Redactions in a.pdf', opener: '[data-tool=ocr] .summary-line button',
      setup: (f: any, a: any) => f.setJobs('ocr', [{ input: '/home/ann/a.pdf', status: 'done', output: '/home/ann/a_redacted.pdf', extra: { redactionLog: a.record } }]) },
  ])('$what: opened by keyboard, focus inside, Tab kept inside, Escape closes it, focus back on its opener', async ({ hash, dialog: name, opener, setup }) => {
    const page = await h.open({ hash, setup, arg: { rows: ROWS.compress, record } });
    await page.locator(opener).focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name });
    await dialog.waitFor();
    await expect.poll(() => focused(page).then((f) => f.inside)).toBe(true);
    await tabsStayInside(page);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate((sel) => document.activeElement === document.querySelector(sel), opener)).toBe(true);
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('matters and Restore', () => {
  const matter = { id: 'aaaaaaaaaaaaaaaa', name: 'Miller 2025', created: 1, lastUsed: 1700000000000, kinds: { names: 2 }, files: 1 };

  it('a new matter shows that it waits for the keyring until the keyring answers', async () => {
    const page = await h.open({
      hash: '#extract',
      setup: (f, m) => { f.answers.matters_list = [m]; f.answers.matter_create = ({ name }: { name: string }) => ({ ...m, id: 'bbbbbbbbbbbbbbbb', name }); f.hold('matter_create'); },
      arg: matter,
    });
    const p = tool(page, 'extract').locator('.settings-panel');
    await p.getByLabel('Redact personal information', { exact: true }).check();
    await p.getByLabel('Replace with', { exact: true }).selectOption('codes');
    const picker = p.getByLabel('Matter', { exact: true });
    await expect.poll(() => picker.locator('option').count()).toBe(3);
    await picker.selectOption({ label: 'New matter…' });
    await p.getByLabel('Name of the new matter', { exact: true }).fill('Khan 2026');
    await p.getByRole('button', { name: 'Add', exact: true }).click();
    const waiting = p.getByRole('status');
    await expect.poll(() => waiting.textContent()).toBe('Waiting for the keyring…');
    await expect.poll(() => p.getByRole('button', { name: 'Add', exact: true }).isDisabled()).toBe(true);
    await page.evaluate(() => (window as any).__fake.release('matter_create'));
    await waiting.waitFor({ state: 'detached' });
    await expect.poll(() => calls(page, 'matter_create')).toEqual([{ name: 'Khan 2026' }]);
    await page.context().close();
  });

  it('each Copy result replaces the last one', async () => {
    const result = { matter, pieces: [{ type: 'value', text: 'Priya', code: 'Client_A' }], text: 'Priya', restored: 1, unknown: [] };
    const page = await h.open({ hash: '#restore', setup: (f, r) => { f.answers.restore_text = r; }, arg: result });
    await page.evaluate(() => {
      (window as any).__clipboardRefuses = true;
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => ((window as any).__clipboardRefuses ? Promise.reject(new Error('Clipboard refused')) : Promise.resolve()) } });
    });
    await page.getByLabel('The AI tool\'s answer', { exact: true }).fill('Client_A');
    await page.locator('.restore-page').getByRole('button', { name: 'Restore', exact: true }).click();
    const copy = page.locator('.restore-result').getByRole('button', { name: 'Copy', exact: true });
    await copy.click();
    const banner = page.locator('.restore-page .banner.error');
    await expect.poll(() => banner.textContent()).toBe('Clipboard refused');
    await page.evaluate(() => { (window as any).__clipboardRefuses = false; });
    await copy.click();
    await expect.poll(() => page.locator('.restore-result p.small').textContent()).toBe('Copied. The clipboard now holds the real values.');
    await expect.poll(() => banner.count()).toBe(0);
    await page.evaluate(() => { (window as any).__clipboardRefuses = true; });
    await copy.click();
    await expect.poll(() => banner.textContent()).toBe('Clipboard refused');
    await expect.poll(() => page.locator('.restore-result p.small').textContent()).not.toContain('Copied.');
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('drop-down lists', () => {
  it.each(['light', 'dark'] as const)('look like the text fields beside them in the %s theme', async (colorScheme) => {
    const page = await h.open({ hash: '#extract', colorScheme });
    const p = tool(page, 'extract').locator('.settings-panel');
    await p.waitFor();
    const style = (sel: string) => p.locator(sel).first().evaluate((el) => {
      const s = getComputedStyle(el);
      return { appearance: s.appearance, background: s.backgroundColor, color: s.color, border: s.borderTopColor, radius: s.borderTopLeftRadius, gradient: s.backgroundImage.includes('linear-gradient') };
    });
    const select = await style('select');
    const field = await style('input[type=text]');
    expect(select.appearance).toBe('none');
    expect({ ...select, appearance: '', gradient: false }).toEqual({ ...field, appearance: '', gradient: false });
    expect(select.gradient).toBe(true);
    await page.context().close();
  });
});
