import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { chromiumMissing, settled } from './harness';
import { useHarness } from './suite';

const h = useHarness();

const calls = (page: Page, cmd: string) => page.evaluate((c) => (window as any).__fake.callsOf(c).map((x: any) => x.args), cmd);
const fake = (page: Page, body: string) => page.evaluate(`(() => { const f = window.__fake; ${body} })()`);
const banner = (page: Page, tool = 'ocr') => page.locator(`[data-tool=${tool}] .runtime-banner`);
const finder = (page: Page) => page.locator('[data-tool=ocr] .name-finder');
const card = (page: Page) => page.locator('.update-card');
/** Console lines of the given type, kept from the page's start. */
function consoleOf(page: Page, type: string): string[] {
  const lines: string[] = [];
  page.on('console', (m) => { if (m.type() === type) lines.push(m.text()); });
  return lines;
}

const BROKEN = { ok: false, root: null, error: 'No OCR engine in /opt/none', ocrmypdf: null, tesseract: null, languages: [], supportsSuspend: true };
const NEEDED = { needed: true, downloading: false, sizeBytes: 120_400_000, url: 'https://example.org/runtime/linux-x86_64/r7.tar.zst', error: null };

describe.skipIf(chromiumMissing)('the OCR engine banner', () => {
  it.each([
    ['nothing can be downloaded', null],
    ['the installer\'s status cannot be read', 'Command runtime_setup_status failed'],
  ])('%s: the red banner on every page, gone from all five once the engine works', async (_name, refusal) => {
    const page = await h.open({
      setup: (f, a) => { f.runtime = a.broken; if (a.refusal) f.refuse('runtime_setup_status', a.refusal); },
      arg: { broken: BROKEN, refusal },
    });
    await expect.poll(() => page.locator('.runtime-banner').count()).toBe(5);
    for (const tool of ['ocr', 'merge', 'split', 'compress', 'extract']) {
      await expect.poll(() => banner(page, tool).textContent()).toBe('Processing engine not available. No OCR engine in /opt/none');
      await expect.poll(() => banner(page, tool).getAttribute('class')).toContain('error');
      await expect.poll(() => banner(page, tool).locator('button').count()).toBe(0);
    }
    await fake(page, `f.runtime = { ...f.runtime, ok: true, error: null }; f.emit('app://runtime-changed', null);`);
    await expect.poll(() => page.locator('.runtime-banner').count()).toBe(0);
    await page.context().close();
  });

  it('downloads with progress, and a cancel goes back to blue while a failure turns it red', async () => {
    const page = await h.open({ setup: (f, a) => { f.runtime = a.broken; f.runtimeSetup = a.needed; f.hold('download_runtime'); }, arg: { broken: BROKEN, needed: NEEDED } });
    const b = banner(page);
    await expect.poll(() => b.locator('.selectable').textContent()).toBe('The OCR engine (120 MB) needs downloading. It’s needed once, after installing or updating.');
    await expect.poll(() => b.getAttribute('class')).toContain('info');
    await expect.poll(() => b.getByRole('button', { name: 'Load from a file…' }).getAttribute('title')).toBe(NEEDED.url);

    await b.getByRole('button', { name: 'Download' }).click();
    await expect.poll(() => b.locator('.selectable').textContent()).toBe('Downloading the OCR engine (120 MB) This happens once, after installing or updating. Your files stay on this computer.');
    await expect.poll(() => b.locator('.progress-text').textContent()).toBe('0%');
    await fake(page, `f.runtimeSetup = { ...f.runtimeSetup, downloading: true }; f.emit('app://runtime-progress', { downloaded: 60_200_000, total: 120_400_000 });`);
    await expect.poll(() => b.locator('.progress-text').textContent()).toBe('50%');
    await expect.poll(() => b.getByRole('progressbar', { name: 'Downloading the OCR engine' }).getAttribute('aria-valuenow')).toBe('50');
    await fake(page, `f.emit('app://runtime-progress', { downloaded: 120_400_000, total: 120_400_000 });`);
    await expect.poll(() => b.locator('.progress-text').textContent()).toBe('Checking and unpacking…');
    await settled(page);
    expect(await b.locator('.progress-text').textContent()).toBe('Checking and unpacking…');

    await b.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => calls(page, 'cancel_runtime_download')).toHaveLength(1);
    await fake(page, `f.runtimeSetup = { ...f.runtimeSetup, downloading: false, error: 'Cancelled' }; f.refuse('download_runtime', 'Cancelled'); f.release('download_runtime');`);
    await expect.poll(() => b.locator('.selectable').textContent()).toBe('The OCR engine (120 MB) needs downloading. It’s needed once, after installing or updating.');
    await expect.poll(() => b.getAttribute('class')).toContain('info');
    await expect.poll(() => page.getByText('Cancelled').count()).toBe(0);

    await fake(page, `f.runtimeSetup = { ...f.runtimeSetup, error: 'Download failed: HTTP 404' }; f.refuse('download_runtime', 'Download failed: HTTP 404');`);
    await b.getByRole('button', { name: 'Download' }).click();
    await expect.poll(() => b.locator('.selectable').textContent()).toBe('The OCR engine didn’t download. Download failed: HTTP 404');
    await expect.poll(() => b.getAttribute('class')).toContain('error');
    await expect.poll(() => b.getByRole('button', { name: 'Try again' }).count()).toBe(1);
    await expect.poll(() => page.locator('.toast').count()).toBe(0);
    await expect.poll(() => calls(page, 'download_runtime')).toHaveLength(2);
    await page.context().close();
  });

  it.each([
    ['a cancelled picker imports nothing', null, []],
    ['a chosen file is imported', ['/home/ann/Downloads/r7.tar.zst'], [{ path: '/home/ann/Downloads/r7.tar.zst' }]],
  ])('%s', async (_name, answer, imports) => {
    const page = await h.open({
      setup: (f, a) => { f.runtime = a.broken; f.runtimeSetup = a.needed; f.dialogAnswers.push(a.answer); f.hold('import_runtime'); },
      arg: { broken: BROKEN, needed: NEEDED, answer },
    });
    await banner(page).getByRole('button', { name: 'Load from a file…' }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__fake.dialogCalls)).toEqual([
      { dialog: 'dialog_open', args: { multiple: false, directory: false, filters: [{ name: 'OCR engine', extensions: ['zst'] }] } },
    ]);
    await expect.poll(() => calls(page, 'import_runtime')).toEqual(imports);
    if (imports.length > 0) {
      await expect.poll(() => banner(page).locator('.progress-text').textContent()).toBe('0%');
      await fake(page, `f.runtime = { ...f.runtime, ok: true }; f.runtimeSetup = { ...f.runtimeSetup, needed: false }; f.release('import_runtime'); f.emit('app://runtime-changed', null);`);
      await expect.poll(() => page.locator('.runtime-banner').count()).toBe(0);
    } else {
      await expect.poll(() => banner(page).getByRole('button', { name: 'Download' }).count()).toBe(1);
    }
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('the name finder', () => {
  const open = (nameModel: object = {}, more: (f: any) => void = () => {}, clock = false) => h.open({
    clock,
    setup: (f, a) => {
      f.queues.ocr.settings.redact.enabled = true;
      f.nameModel = { ...f.nameModel, ...a.nameModel };
      f.hold('download_name_model');
      (0, eval)(a.more)(f);
    },
    arg: { nameModel, more: more.toString() },
  });
  const findNames = (page: Page) => finder(page).getByLabel('Find names automatically', { exact: true });

  it('a download shows its progress and turns the box on, keeping edits made meanwhile', async () => {
    const page = await open();
    await finder(page).getByRole('button', { name: 'Download (365 MB)' }).click();
    await expect.poll(() => finder(page).locator('.progress-row span').textContent()).toBe('Downloading… 0%');
    await fake(page, `f.emit('app://name-model-progress', { downloaded: 182_726_436, total: 365_452_872 });`);
    await expect.poll(() => finder(page).locator('.progress-row span').textContent()).toBe('Downloading… 50%');
    await expect.poll(() => finder(page).getByRole('progressbar', { name: 'Downloading the name finder' }).getAttribute('aria-valuenow')).toBe('50');
    await fake(page, `f.emit('app://name-model-progress', { downloaded: 365_452_872, total: 365_452_872 });`);
    await expect.poll(() => finder(page).locator('.progress-row span').textContent()).toBe('Checking…');
    await page.getByLabel('Names and words to hide, one per line').first().fill('Priya Sharma');
    await fake(page, `f.nameModel = { ...f.nameModel, installed: true }; f.release('download_name_model'); f.emit('app://name-model-changed', null);`);
    await expect.poll(() => findNames(page).isChecked()).toBe(true);
    await expect.poll(() => calls(page, 'set_settings').then((c) => c.at(-1)?.settings.redact)).toMatchObject({ findNames: true, terms: ['Priya Sharma'] });
    await expect.poll(() => finder(page).getByRole('button', { name: /Delete the download/ }).count()).toBe(0);
    await page.context().close();
  });

  it('a download that ends after the panel closed leaves the box off', async () => {
    const page = await open({}, () => {}, true);
    await finder(page).getByRole('button', { name: 'Download (365 MB)' }).click();
    await page.locator('[data-tool=ocr]').getByRole('button', { name: 'Hide settings' }).click();
    await fake(page, `f.nameModel = { ...f.nameModel, installed: true }; f.release('download_name_model');`);
    // The status is read again once the answer is in; the settings would follow within 300 ms.
    await expect.poll(() => calls(page, 'name_model_status')).toHaveLength(2);
    await settled(page);
    await page.clock.runFor(400);
    await settled(page);
    expect(await calls(page, 'set_settings')).toEqual([]);
    await page.locator('[data-tool=ocr]').getByRole('button', { name: 'Settings', exact: true }).click();
    await expect.poll(() => findNames(page).isChecked()).toBe(false);
    await page.context().close();
  });

  it('a cancelled download leaves no error and offers the download again', async () => {
    const page = await open();
    await finder(page).getByRole('button', { name: 'Download (365 MB)' }).click();
    await finder(page).getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => calls(page, 'cancel_name_model')).toHaveLength(1);
    await fake(page, `f.refuse('download_name_model', 'Cancelled'); f.release('download_name_model');`);
    await finder(page).getByRole('button', { name: 'Download (365 MB)' }).waitFor();
    await expect.poll(() => finder(page).locator('.error').count()).toBe(0);
    await expect.poll(() => page.getByText('Cancelled').count()).toBe(0);
    await page.context().close();
  });

  it.each([
    ['a refused delete', { installed: true }, 'remove_name_model', 'Delete the download (365 MB)', 'Wait until no files are being processed'],
    ['this build\'s refusal to download', {}, 'download_name_model', 'Download (365 MB)', 'Finding names doesn\'t work on this version of the system'],
  ])('%s shows its text in small red type and reads the status again', async (_name, model, cmd, button, text) => {
    const page = await open(model);
    await fake(page, `f.release('download_name_model'); f.refuse(${JSON.stringify(cmd)}, ${JSON.stringify(text)});`);
    await finder(page).getByRole('button', { name: button }).click();
    await expect.poll(() => finder(page).locator('p.error.small').textContent()).toBe(text);
    await expect.poll(() => calls(page, 'name_model_status').then((c) => c.length)).toBe(2);
    await expect.poll(() => finder(page).getByRole('button', { name: button }).count()).toBe(1);
    await page.context().close();
  });

  it('an installed model shows the box with its info; a status that cannot be read hides the control', async () => {
    const page = await open({ installed: true });
    await findNames(page).waitFor();
    await finder(page).getByRole('button', { name: 'About finding names' }).hover();
    await expect.poll(() => page.locator('.popover').textContent()).toContain('It runs on this computer: your files are never sent anywhere.');
    await findNames(page).check();
    await expect.poll(() => finder(page).getByRole('button', { name: /Delete the download/ }).count()).toBe(0);
    await page.context().close();

    const hidden = await open({}, (f) => f.refuse('name_model_status', 'no status'));
    await hidden.locator('[data-tool=ocr] .privacy-options').waitFor();
    await expect.poll(() => calls(hidden, 'name_model_status')).toHaveLength(1);
    await expect.poll(() => hidden.locator('.name-finder').count()).toBe(0);
    await hidden.context().close();
  });
});

describe.skipIf(chromiumMissing)('the update card', () => {
  const UPDATE = { version: '1.5.0', currentVersion: '1.4.0', notes: '<b>Faster OCR</b>' };

  it('checks every 6 hours: the same version stays dismissed, a newer one comes back', async () => {
    const page = await h.open({ clock: true, setup: (f, u) => { f.update = u; }, arg: UPDATE });
    await card(page).waitFor();
    await expect.poll(() => card(page).locator('.card-title').textContent()).toBe('Version 1.5.0 is available');
    await expect.poll(() => card(page).textContent()).toContain('You have 1.4.0.');
    await expect.poll(() => card(page).textContent()).not.toContain('Faster OCR');
    await card(page).getByRole('button', { name: 'Later' }).click();
    await expect.poll(() => card(page).count()).toBe(0);
    await page.clock.runFor(21_599_000);
    await expect.poll(() => calls(page, 'check_update')).toHaveLength(1);
    await page.clock.runFor(1000);
    await expect.poll(() => calls(page, 'check_update')).toHaveLength(2);
    await settled(page);
    expect(await card(page).count()).toBe(0);
    await fake(page, `f.update = { ...f.update, version: '1.6.0' };`);
    await page.clock.runFor(21_600_000);
    await expect.poll(() => card(page).locator('.card-title').textContent()).toBe('Version 1.6.0 is available');
    await fake(page, `f.update = null;`);
    await page.clock.runFor(21_600_000);
    await expect.poll(() => card(page).count()).toBe(0);
    await page.context().close();
  });

  it('a failed check only writes to the console', async () => {
    const page = await h.open({ setup: (f) => f.refuse('check_update', 'No connection') });
    const warnings = consoleOf(page, 'warning');
    await page.reload();
    await expect.poll(() => warnings).toEqual(['update check failed: No connection']);
    await expect.poll(() => card(page).count()).toBe(0);
    await page.context().close();
  });

  it('asks while OCR runs: Not now keeps the card, Update anyway installs with progress', async () => {
    const page = await h.open({ setup: (f, u) => { f.update = u; f.setJobs('ocr', [{ status: 'running' }]); }, arg: UPDATE });
    await card(page).getByRole('button', { name: 'Update & restart' }).click();
    const modal = page.getByRole('dialog', { name: 'OCR is still running' });
    await modal.waitFor();
    await expect.poll(() => modal.locator('p').textContent()).toBe('Updating restarts the app. Files in progress start over after the update, and queued files are kept.');
    await modal.getByRole('button', { name: 'Not now' }).click();
    await expect.poll(() => modal.count()).toBe(0);
    await expect.poll(() => calls(page, 'install_update')).toEqual([]);
    await card(page).getByRole('button', { name: 'Update & restart' }).click();
    await modal.getByRole('button', { name: 'Update anyway' }).click();
    await expect.poll(() => calls(page, 'install_update')).toHaveLength(1);
    await expect.poll(() => card(page).locator('p').textContent()).toBe('Downloading…');
    await expect.poll(() => card(page).getByRole('button', { name: 'Update & restart' }).isDisabled()).toBe(true);
    await expect.poll(() => card(page).getByRole('button', { name: 'Later' }).count()).toBe(0);
    await fake(page, `f.emit('app://update-progress', { downloaded: 500, total: 1000 });`);
    await expect.poll(() => card(page).locator('p').textContent()).toBe('Downloading… 50%');
    await fake(page, `f.emit('app://update-progress', { downloaded: 1000, total: 1000 });`);
    await expect.poll(() => card(page).locator('p').textContent()).toBe('Installing…');
    await page.context().close();
  });

  it.each([
    ['Install failed: the installer exited with code 1', ['Restart app']],
    ['The update\'s signature does not match', ['Try again', 'Later']],
  ])('an install failing with %j offers %j', async (text, buttons) => {
    // is_busy cannot be answered: that counts as not busy, so the install starts at once.
    const page = await h.open({ setup: (f, a) => { f.update = a.update; f.refuse('is_busy', 'no'); f.refuse('install_update', a.text); }, arg: { update: UPDATE, text } });
    await card(page).getByRole('button', { name: 'Update & restart' }).click();
    await expect.poll(() => card(page).locator('p.error').textContent()).toBe(text);
    await expect.poll(() => card(page).locator('button').allTextContents()).toEqual(buttons);
    if (buttons[0] === 'Restart app') {
      await card(page).getByRole('button', { name: 'Restart app' }).click();
      await expect.poll(() => calls(page, 'restart_app')).toHaveLength(1);
    }
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('usage data', () => {
  it('the question turns into the sidebar item, whose dialog switches sharing', async () => {
    const page = await h.open({ setup: (f) => { f.usage = { available: true, enabled: false, asked: false }; } });
    const question = page.locator('.usage-card');
    await question.waitFor();
    await expect.poll(() => question.locator('.card-title').textContent()).toBe('Share usage data?');
    await expect.poll(() => question.locator('p').textContent()).toBe('Anonymous counts only. File names and contents are never sent. What\'s sent?');
    await question.getByRole('button', { name: 'What\'s sent?' }).click();
    const dialog = page.getByRole('dialog', { name: 'Anonymous usage data' });
    await expect.poll(() => dialog.locator('li').first().textContent()).toBe('Which tools are used, whether files succeed, and rough file counts, page counts and durations.');
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);

    await question.getByRole('button', { name: 'Share' }).click();
    const item = page.locator('.usage-item');
    await expect.poll(() => item.textContent()).toBe('Usage dataOn');
    await expect.poll(() => question.count()).toBe(0);
    await item.click();
    const box = dialog.getByLabel('Share anonymous usage data');
    await expect.poll(() => box.isChecked()).toBe(true);
    // The box shows the back end's answer, not the click, so it is clicked rather than unchecked.
    await box.click();
    await expect.poll(() => item.textContent()).toBe('Usage dataOff');
    await expect.poll(() => box.isChecked()).toBe(false);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => calls(page, 'set_analytics')).toEqual([{ enabled: true }, { enabled: false }]);
    await page.context().close();
  });

  it.each([
    ['not available', (f: any) => { f.usage = { available: false, enabled: true, asked: true }; }],
    ['status refused', (f: any) => { f.refuse('analytics_status', 'Usage data isn\'t available'); }],
  ])('%s: neither the question nor the item', async (_name, setup) => {
    const page = await h.open({ setup });
    await expect.poll(() => calls(page, 'analytics_status')).toHaveLength(1);
    await settled(page);
    expect(await page.locator('.usage-card, .usage-item').count()).toBe(0);
    await page.context().close();
  });

  it('a refused choice keeps the question and only writes to the console', async () => {
    const page = await h.open({ setup: (f) => { f.usage = { available: true, enabled: false, asked: false }; f.refuse('set_analytics', 'Disk full'); } });
    const errors = consoleOf(page, 'error');
    await page.locator('.usage-card').getByRole('button', { name: 'No thanks' }).click();
    await expect.poll(() => errors).toEqual(['set_analytics: Disk full']);
    await expect.poll(() => page.locator('.usage-card').count()).toBe(1);
    await page.context().close();
  });
});
