import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { chromiumMissing, settled } from './harness';
import { useHarness } from './suite';

const h = useHarness();

const calls = (page: Page, cmd: string) => page.evaluate((c) => (window as any).__fake.callsOf(c).map((x: any) => x.args), cmd);
const panel = (page: Page, tool: string) => page.locator(`[data-tool=${tool}] .settings-panel`);

describe.skipIf(chromiumMissing)('settings panels', () => {
  it('a burst of edits sends one whole settings object; a refusal shows nothing and keeps the edit', async () => {
    const page = await h.open({ hash: '#compress', clock: true, setup: (f) => f.refuse('set_settings', 'Invalid settings: no') });
    await page.clock.pauseAt(Date.now() + 1000);
    const p = panel(page, 'compress');
    await p.getByLabel('Strong', { exact: true }).check();
    await page.clock.runFor(100);
    await p.getByLabel('Custom', { exact: true }).check();
    await p.getByLabel('Reduce colours of charts and screenshots', { exact: true }).check();
    await page.clock.runFor(299);
    await expect.poll(() => calls(page, 'set_settings')).toEqual([]);
    await page.clock.runFor(2);
    await expect.poll(() => calls(page, 'set_settings')).toHaveLength(1);
    const [sent] = await calls(page, 'set_settings');
    expect(sent.settings).toMatchObject({ preset: 'custom', reduceColours: true, targetDpi: 150, suffix: '_compressed', parallelFiles: 2 });
    await page.clock.runFor(1000);
    await expect.poll(() => page.locator('.toast').count()).toBe(0);
    await expect.poll(() => p.getByLabel('Custom', { exact: true }).isChecked()).toBe(true);
    await page.context().close();
  });

  it('a Start within 300 ms sends the edit first; a refused save starts nothing', async () => {
    const page = await h.open({ hash: '#compress', clock: true, setup: (f) => f.setJobs('compress', [{ input: '/h/a.pdf' }]) });
    await panel(page, 'compress').getByLabel('Lossless', { exact: true }).check();
    await page.getByRole('button', { name: 'Start' }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__fake.calls.map((c: any) => c.cmd).filter((c: string) => c === 'set_settings' || c === 'start'))).toEqual(['set_settings', 'start']);
    expect((await calls(page, 'set_settings'))[0].settings.preset).toBe('lossless');
    await page.evaluate(() => { const f = (window as any).__fake; f.setState('compress', 'idle'); f.refuse('set_settings', 'Invalid settings: preset'); });
    await panel(page, 'compress').getByLabel('Strong', { exact: true }).check();
    await page.getByRole('button', { name: 'Start' }).click();
    await expect.poll(() => page.locator('[data-tool=compress] .toast-error').textContent()).toBe('Invalid settings: preset');
    await expect.poll(() => calls(page, 'start')).toHaveLength(1);
    await page.context().close();
  });

  it('typing 200 into Files at once sends 200, and the next meta event shows 64; Advanced survives a reload', async () => {
    const page = await h.open({ hash: '#split' });
    const p = panel(page, 'split');
    await p.getByRole('button', { name: 'Advanced options' }).click();
    await p.getByLabel('Files at once', { exact: true }).fill('200');
    await p.getByLabel('Files at once', { exact: true }).press('Enter');
    await expect.poll(() => calls(page, 'set_settings').then((c) => c[0]?.settings.parallelFiles)).toBe(200);
    await page.evaluate(() => { const f = (window as any).__fake; f.queues.split.settings.parallelFiles = 64; f.setState('split', 'idle'); });
    await expect.poll(() => p.getByLabel('Files at once', { exact: true }).inputValue()).toBe('64');
    await page.reload();
    await panel(page, 'split').getByLabel('Files at once', { exact: true }).waitFor({ state: 'visible' });
    await expect.poll(() => page.evaluate(() => localStorage.getItem('qlx.settings.advanced'))).toBe('1');
    await page.context().close();
  });

  it('each tool shows its own Save to choice, however many panels are mounted', async () => {
    const page = await h.open({ hash: '#compress' });
    for (const tool of ['ocr', 'split', 'compress', 'extract']) {
      const p = panel(page, tool);
      await p.getByLabel('Next to original', { exact: true }).waitFor({ state: 'attached' });
      await expect.poll(() => p.getByLabel('Next to original', { exact: true }).isChecked(), { message: tool }).toBe(true);
    }
    await page.context().close();
  });

  it('a cancelled folder picker keeps the mode; a chosen folder sets it', async () => {
    const page = await h.open({ hash: '#compress', setup: (f) => f.dialogAnswers.push(null, ['/home/ann/out']) });
    const p = panel(page, 'compress');
    await p.getByLabel('Another folder', { exact: true }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__fake.dialogCalls.length)).toBe(1);
    await expect.poll(() => p.getByLabel('Next to original', { exact: true }).isChecked()).toBe(true);
    await p.getByLabel('Another folder', { exact: true }).click();
    await expect.poll(() => p.locator('.folder-button').textContent()).toBe('~/out');
    await expect.poll(() => page.evaluate(() => (window as any).__fake.dialogCalls[1])).toEqual({ dialog: 'dialog_open', args: { directory: true, multiple: false, filters: [] } });
    await page.context().close();
  });

  it('the last language stays chosen, a missing one is marked, and deskew is off under redo', async () => {
    const page = await h.open({ setup: (f) => { f.queues.ocr.settings.languages = ['eng', 'fra']; } });
    const p = panel(page, 'ocr');
    await p.locator('.chip-toggle.missing').waitFor();
    await expect.poll(() => p.locator('.chip-toggle').allTextContents()).toEqual(['English', 'German', 'French']);
    await expect.poll(() => p.locator('.chip-toggle.missing').getAttribute('title')).toBe('Language data not installed');
    await p.getByRole('button', { name: 'French' }).click();
    await p.getByRole('button', { name: 'English' }).click();
    await expect.poll(() => p.locator('.chip-toggle.on').allTextContents()).toEqual(['English']);
    const deskew = p.getByLabel('Straighten tilted pages', { exact: true });
    await expect.poll(() => deskew.isChecked()).toBe(true);
    await p.getByLabel('Redo existing OCR', { exact: true }).check();
    await expect.poll(() => deskew.isChecked()).toBe(false);
    await expect.poll(() => deskew.isDisabled()).toBe(true);
    await p.getByRole('button', { name: 'About Straighten tilted pages' }).hover();
    await expect.poll(() => page.locator('.popover').textContent()).toBe('Rotates slightly crooked scans so lines are level. Not available with “Redo existing OCR”.');
    await page.context().close();
  });

  it('drops a range check answer that comes after a newer text', async () => {
    const page = await h.open({
      hash: '#split',
      setup: (f) => {
        f.queues.split.settings.mode = 'ranges';
        f.answers.validate_ranges = ({ ranges }: { ranges: string }) => new Promise((ok, no) =>
          setTimeout(() => {
            if (ranges === '1-3, 4-') { f.slowAnswered = true; ok(2); } else if (ranges === 'x') no('“x” isn\'t a page range'); else ok(0);
          }, ranges === '1-3, 4-' ? 400 : 50));
      },
    });
    const p = panel(page, 'split');
    await p.getByLabel('Page ranges', { exact: true }).fill('1-3, 4-');
    await p.getByLabel('Page ranges', { exact: true }).fill('x');
    await expect.poll(() => p.locator('.ranges p').textContent()).toBe('“x” isn\'t a page range');
    await page.waitForFunction(() => (window as any).__fake.slowAnswered === true);
    await settled(page);
    expect(await p.locator('.ranges p').textContent()).toBe('“x” isn\'t a page range');
    await expect.poll(() => p.getByLabel('Page ranges', { exact: true }).getAttribute('class')).toBe('invalid');
    await page.context().close();
  });

  it('the info popover stays 8 px inside each edge, flips above near the bottom, and closes on Escape however it was opened', async () => {
    const page = await h.open({ hash: '#merge', viewport: { width: 1100, height: 700 } });
    const button = panel(page, 'merge').getByRole('button', { name: 'About Order' });
    const popover = page.locator('.popover');
    for (const [x, y] of [[0, 0], [1, 0], [0, 1]]) {
      await button.evaluate((el, [px, py]) => {
        const b = el as HTMLElement;
        b.style.position = 'fixed';
        b.style.left = px ? `${window.innerWidth - 18}px` : '2px';
        b.style.top = py ? `${window.innerHeight - 20}px` : '4px';
      }, [x, y]);
      await button.click();
      await popover.waitFor({ state: 'visible' });
      const pop = await popover.boundingBox();
      const b = await button.boundingBox();
      expect(pop!.width).toBe(260);
      if (x) expect(Math.round(pop!.x + pop!.width)).toBe(1100 - 8); else expect(pop!.x).toBe(8);
      if (y) expect(Math.round(pop!.y + pop!.height)).toBe(Math.round(b!.y - 8)); else expect(Math.round(pop!.y)).toBe(Math.round(b!.y + b!.height + 8));
      // Pinned by the click and still under the pointer, it closes on Escape alone.
      await page.keyboard.press('Escape');
      await popover.waitFor({ state: 'detached' });
      await page.mouse.move(600, 350);
    }
    // Opened by the pointer alone: Escape closes it while the pointer stays, and so does leaving.
    await button.hover();
    await popover.waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
    await page.mouse.move(600, 350);
    await button.hover();
    await popover.waitFor({ state: 'visible' });
    await page.mouse.move(600, 350);
    await popover.waitFor({ state: 'detached' });
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('redaction', () => {
  const matters = [{ id: 'aaaaaaaaaaaaaaaa', name: 'Miller 2025', created: 1, lastUsed: 1700000000000, kinds: { names: 2, govId: 1 }, files: 3 }];

  it('turning redaction on renames the suffix; Enter in an empty new-matter field still asks and shows the refusal', async () => {
    const page = await h.open({ hash: '#extract', setup: (f, m) => {
      // Like the back end, the list names a matter once it has been made.
      const list = [...m];
      f.answers.matters_list = () => list;
      f.answers.matter_create = ({ name }: { name: string }) => {
        if (!name.trim()) return Promise.reject('Name the matter');
        list.push({ ...m[0], id: 'bbbbbbbbbbbbbbbb', name });
        return list.at(-1);
      };
    }, arg: matters });
    const p = panel(page, 'extract');
    await p.getByLabel('Redact personal information', { exact: true }).check();
    await p.getByLabel('Replace with', { exact: true }).selectOption('codes');
    const picker = p.getByLabel('Matter', { exact: true });
    await expect.poll(() => picker.locator('option').allTextContents()).toEqual(['Choose a matter', 'Miller 2025', 'New matter…']);
    await expect.poll(() => p.getByLabel('Names', { exact: true }).locator('option').allTextContents()).toEqual(['Replace with a code', 'Keep']);
    await picker.selectOption({ label: 'New matter…' });
    const field = p.getByLabel('Name of the new matter', { exact: true });
    await expect.poll(() => p.getByRole('button', { name: 'Add', exact: true }).isDisabled()).toBe(true);
    await field.press('Enter');
    await expect.poll(() => p.locator('.matter-picker .warn').textContent()).toBe('Name the matter');
    await expect.poll(() => calls(page, 'matter_create')).toEqual([{ name: '' }]);
    await field.fill('Khan 2026');
    await field.press('Enter');
    await expect.poll(() => picker.inputValue()).toBe('bbbbbbbbbbbbbbbb');
    await page.getByLabel('Names and words to hide, one per line', { exact: true }).fill('Priya Sharma\n\n  P. Sharma ');
    await page.clock?.runFor?.(0);
    await expect.poll(() => calls(page, 'set_settings').then((c) => c.at(-1)?.settings.redact)).toMatchObject({
      enabled: true, style: 'codes', matter: 'bbbbbbbbbbbbbbbb', terms: ['Priya Sharma', 'P. Sharma'] });
    await page.context().close();
  });

  it('the review dialog offers the log beside the output, and a refused save shows its text and stays open', async () => {
    const record = { items: [{ tag: 'NAME', count: 2, distinct: 1, pages: [1, 2, 3, 5], how: { tag: 2 } }], pageCount: 5 };
    const page = await h.open({
      hash: '#ocr',
      setup: (f, r) => {
        f.setJobs('ocr', [{ input: '/home/ann/a.pdf', status: 'done', output: '/home/ann/out/a_redacted.pdf', extra: { redactionLog: r } }]);
        f.dialogAnswers.push('/home/ann/out/log.pdf');
        f.refuse('save_redaction_report', 'None of these files were redacted.');
      },
      arg: record,
    });
    await page.getByRole('button', { name: 'Review redactions (1)' }).click();
    const dialog = page.getByRole('dialog', { name: 'Redactions in a.pdf' });
    await expect.poll(() => dialog.locator('.review-table td').allTextContents()).toEqual(['Names found automatically', '2', '1', '1-3, 5', '2 as its type']);
    await dialog.getByRole('button', { name: 'Save PDF log…' }).click();
    await expect.poll(() => dialog.locator('.banner.error').textContent()).toBe('None of these files were redacted.');
    await expect.poll(() => page.evaluate(() => (window as any).__fake.dialogCalls[0].args)).toEqual({ defaultPath: '/home/ann/out/Redaction log.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    const [sent] = await calls(page, 'save_redaction_report');
    expect([sent.tool, sent.ids, sent.path, typeof sent.when]).toEqual(['ocr', [1], '/home/ann/out/log.pdf', 'string']);
    await expect.poll(() => dialog.isVisible()).toBe(true);
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('restore screen', () => {
  const matter = { id: 'aaaaaaaaaaaaaaaa', name: 'Miller 2025', created: 1, lastUsed: 1700000000000, kinds: { names: 2 }, files: 1 };
  const result = { matter, pieces: [{ type: 'text', text: 'Dear ' }, { type: 'value', text: 'Priya', code: 'Client_A' }, { type: 'unknown', text: 'PAN_9' }], text: 'Dear Priya PAN_9', restored: 1, unknown: ['PAN_9'] };

  it('restores, keeps the result on No, and forgetting its matter drops it', async () => {
    const page = await h.open({ hash: '#restore', setup: (f, a) => { f.answers.matters_list = [a.matter]; f.answers.restore_text = a.result; f.dialogAnswers.push(false, true); }, arg: { matter, result } });
    await page.getByLabel('The AI tool\'s answer', { exact: true }).fill('Dear Client_A PAN_9');
    await page.getByLabel('Matter', { exact: true }).selectOption({ label: 'Miller 2025' });
    await page.locator('.restore-page').getByRole('button', { name: 'Restore', exact: true }).click();
    await page.locator('.restore-result').waitFor();
    await expect.poll(() => page.locator('.restore-result .toolbar .small').textContent()).toBe('1 code from Miller 2025 · not in this matter: PAN_9');
    await expect.poll(() => page.locator('mark.value').getAttribute('title')).toBe('Client_A');
    await page.getByRole('button', { name: 'Forget' }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__fake.dialogCalls.length)).toBe(1);
    await expect.poll(() => page.evaluate(() => (window as any).__fake.dialogCalls[0].args)).toEqual({ kind: 'warning', title: 'Forget Miller 2025?',
      message: 'Answers that use the codes of “Miller 2025” can no longer be restored.', okLabel: 'Forget', cancelLabel: 'No' });
    await expect.poll(() => calls(page, 'matter_forget')).toEqual([]);
    await expect.poll(() => page.locator('.restore-result').isVisible()).toBe(true);
    await page.evaluate(() => { (window as any).__fake.answers.matters_list = []; });
    await page.getByRole('button', { name: 'Forget' }).click();
    await expect.poll(() => calls(page, 'matter_forget')).toEqual([{ id: 'aaaaaaaaaaaaaaaa' }]);
    await page.locator('.restore-result').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByLabel('Matter', { exact: true }).inputValue()).toBe('');
    await expect.poll(() => page.locator('.matters').textContent()).toContain('No saved codes yet.');
    await page.context().close();
  });

  it('a matter made on a tool page is listed when Restore is shown', async () => {
    const page = await h.open({ hash: '#extract', setup: (f) => { f.answers.matters_list = []; } });
    await page.evaluate((m) => { (window as any).__fake.answers.matters_list = [m]; }, matter);
    await page.locator('.nav-entry[data-page=restore]').click();
    await expect.poll(() => page.locator('.matters .matter-list strong').allTextContents()).toEqual(['Miller 2025']);
    await expect.poll(() => page.getByLabel('Matter', { exact: true }).locator('option').allTextContents()).toEqual(['Find the matter', 'Miller 2025']);
    await page.context().close();
  });

  it('a refused restore drops the old result and shows the text in red', async () => {
    const page = await h.open({ hash: '#restore', setup: (f, r) => { f.answers.restore_text = r; }, arg: result });
    await page.getByLabel('The AI tool\'s answer', { exact: true }).fill('Client_A');
    await page.locator('.restore-page').getByRole('button', { name: 'Restore', exact: true }).click();
    await page.locator('.restore-result').waitFor();
    await page.evaluate(() => { const f = (window as any).__fake; delete f.answers.restore_text; f.refuse('restore_text', 'No saved matter has these codes'); });
    await page.locator('.restore-page').getByRole('button', { name: 'Restore', exact: true }).click();
    await expect.poll(() => page.locator('.restore-page .banner.error').textContent()).toBe('No saved matter has these codes');
    await expect.poll(() => page.locator('.restore-result').count()).toBe(0);
    await page.context().close();
  });
});
