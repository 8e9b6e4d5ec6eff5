// What the user types and edits is kept while the back end goes on: running jobs update, meta
// events arrive, answers come late.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { chromiumMissing } from './harness';
import { fake, panel, poll, tool } from './helpers';
import { useHarness } from './suite';

const h = useHarness();

const lastSaved = (page: Page) => fake(page).calls('set_settings').then((c) => c.at(-1)?.settings);

/** Waits until the fake has sent `n` more updates of the running job than it had at the call. */
async function updatesPass(page: Page, n: number) {
  const from = Number(await fake(page).value('fake.updatesSent'));
  await poll(() => fake(page).value('fake.updatesSent')).toBeGreaterThanOrEqual(from + n);
}

describe.skipIf(chromiumMissing)('typing while a job runs', () => {
  // Each field: its tool, stored settings it needs to show, what is typed before and after the updates
  // (and a meta event with the stored settings), how the edit is committed, the key and value sent.
  it.each([
    ['compress', 'Files at once', null, '1', '2', 'Enter', 'parallelFiles', 12],
    ['ocr', 'Threads per file', null, '1', '6', 'Enter', 'jobsPerFile', 16],
    ['split', 'Auto-retry', null, '', '3', 'Enter', 'maxRetries', 3],
    ['extract', 'Stall timeout (min)', null, '4', '5', 'Tab', 'stallTimeoutMin', 45],
    ['split', 'Pages per file', null, '1', '2', 'Enter', 'every', 12],
    ['compress', 'Image resolution (dpi)', { preset: 'custom' }, '2', '40', 'Enter', 'targetDpi', 240],
    ['compress', 'JPEG quality', { preset: 'custom' }, '8', '', 'Tab', 'jpegQuality', 10],
    ['compress', 'Name ends with', null, '_sm', 'all', 'Tab', 'suffix', '_small'],
    ['split', 'File names', null, '{n}', '_{name}', 'Tab', 'template', '{n}_{name}'],
  ])('%s: %s keeps what is typed', async (key, label, stored, before, after, commit, setting, sent) => {
    const page = await h.open({
      hash: `#${key}`,
      setup: (f, { k, stored }) => {
        f.setJobs(k, [{ input: '/h/a.pdf', status: 'running', progress: 0.1 }]);
        f.queues[k].state = 'running';
        Object.assign(f.queues[k].settings, stored);
        // The stored settings stay as they were, so a meta event would bring the old values back.
        f.refuse('set_settings', 'Invalid settings: held back');
      },
      arg: { k: key, stored },
    });
    const p = panel(page, key);
    const field = p.locator(`input[aria-label="${label}"]`);
    await p.getByRole('heading', { name: 'Settings' }).waitFor();
    if (await field.count() === 0) await p.getByRole('button', { name: 'Advanced options' }).click();
    await field.click();
    await field.press('Control+A');
    await field.press('Delete');
    await field.pressSequentially(before);
    await fake(page).run(`fake.keepUpdating('${key}', 1, 200); fake.setState('${key}', 'running');`);
    await updatesPass(page, 3);
    expect(await field.inputValue()).toBe(before);
    await field.pressSequentially(after);
    await updatesPass(page, 2);
    await field.press(commit);
    await poll(() => lastSaved(page).then((s) => s?.[setting])).toBe(sent);
    await fake(page).run('fake.stopUpdating();');
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('edits made while an answer is awaited', () => {
  const miller = { id: 'aaaaaaaaaaaaaaaa', name: 'Miller 2025', created: 1, lastUsed: 1, kinds: {}, files: 0 };

  it('a matter made while the user edits applies to the settings as they are when it comes', async () => {
    const page = await h.open({ hash: '#extract', setup: (f, m) => { f.answers.matters_list = [m]; }, arg: miller });
    const p = panel(page, 'extract');
    await p.getByLabel('Redact personal information', { exact: true }).check();
    await p.getByLabel('Replace with', { exact: true }).selectOption('codes');
    const picker = p.getByLabel('Matter', { exact: true });
    await poll(() => picker.locator('option').allTextContents()).toEqual(['Choose a matter', 'Miller 2025', 'New matter…']);
    await picker.selectOption({ label: 'New matter…' });
    await fake(page).run("fake.hold('matter_create');");
    await p.getByLabel('Name of the new matter', { exact: true }).fill('Khan 2026');
    await p.getByRole('button', { name: 'Add', exact: true }).click();
    await poll(() => fake(page).calls('matter_create')).toHaveLength(1);
    await p.getByLabel('Names and words to hide, one per line', { exact: true }).fill('Priya Sharma');
    await p.getByLabel('Phone numbers', { exact: true }).selectOption('keep');
    await fake(page).run("fake.release('matter_create');");
    await poll(() => lastSaved(page).then((s) => s?.redact)).toMatchObject({
      style: 'codes', matter: 'cccccccccccccccc', terms: ['Priya Sharma'], phone: 'keep' });
    await page.context().close();
  });

  it('a failed matters list offers to choose or make a matter, with its text in amber', async () => {
    const page = await h.open({
      hash: '#extract',
      setup: (f) => {
        f.queues.extract.settings.redact = { ...f.queues.extract.settings.redact, enabled: true, style: 'codes', matter: 'dddddddddddddddd' };
        f.refuse('matters_list', 'Couldn’t read the saved matters');
      },
    });
    const p = panel(page, 'extract');
    const picker = p.getByLabel('Matter', { exact: true });
    await poll(() => picker.locator('option').allTextContents()).toEqual(['Choose a matter', 'New matter…']);
    expect(await p.locator('.matter-picker p').evaluateAll((ps) => ps.map((e) => [e.className, e.textContent]))).toEqual([
      ['small warn', 'Couldn’t read the saved matters']]);
    await picker.selectOption({ label: 'New matter…' });
    await p.getByLabel('Name of the new matter', { exact: true }).waitFor();
    await page.context().close();
  });

  it('Restore drops an answer for a text that was edited since', async () => {
    const matter = { id: 'aaaaaaaaaaaaaaaa', name: 'Miller 2025', created: 1, lastUsed: 1, kinds: {}, files: 1 };
    const page = await h.open({
      hash: '#restore',
      setup: (f, m) => {
        f.answers.matters_list = [m];
        f.answers.restore_text = ({ text }: { text: string }) => ({ matter: m, pieces: [{ type: 'text', text }], text, restored: 0, unknown: [] });
        f.answered = 0;
        f.after.restore_text = () => { f.answered++; };
      },
      arg: matter,
    });
    const answer = page.getByLabel('The AI tool\'s answer', { exact: true });
    const restore = page.locator('.restore-page').getByRole('button', { name: 'Restore', exact: true });
    await answer.fill('Dear Client_A');
    await fake(page).run("fake.hold('restore_text');");
    await restore.click();
    await poll(() => fake(page).calls('restore_text')).toHaveLength(1);
    await answer.fill('Dear Client_A, hello');
    await fake(page).run("fake.release('restore_text');");
    await poll(() => fake(page).value('fake.answered')).toBe(1);
    expect(await page.locator('.restore-result').count()).toBe(0);
    // Nor is a refusal of an older text shown; the answer to the last Restore is.
    await fake(page).run("fake.refuse('restore_text', 'There are no codes in this text'); fake.hold('restore_text');");
    await restore.click();
    await answer.fill('Dear Client_A, hello again');
    await fake(page).run("fake.release('restore_text');");
    await poll(() => fake(page).value('fake.answered')).toBe(2);
    expect(await page.locator('.restore-page .banner.error').count()).toBe(0);
    await fake(page).run("fake.allow('restore_text');");
    await restore.click();
    await poll(() => page.locator('.restored').textContent()).toBe('Dear Client_A, hello again');
    expect(await page.locator('.restore-page .banner.error').count()).toBe(0);
    expect(await fake(page).calls('restore_text')).toHaveLength(3);
    await page.context().close();
  });
});

describe.skipIf(chromiumMissing)('keys of the tool page', () => {
  it('Delete, Escape and Ctrl+A work after a checkbox was clicked, not in a text field', async () => {
    const page = await h.open({ hash: '#compress', setup: (f) => f.setJobs('compress', [{ input: '/h/a.pdf' }, { input: '/h/b.pdf' }, { input: '/h/c.pdf' }]) });
    const t = tool(page, 'compress');
    const selected = () => t.locator('.selection-bar > span').first().textContent().catch(() => null);
    await t.getByLabel('Select a.pdf', { exact: true }).click();
    await poll(selected).toBe('1 selected');
    await page.keyboard.press('Escape');
    await poll(() => t.locator('.selection-bar').count()).toBe(0);
    await t.getByLabel('Select all', { exact: true }).click();
    await poll(selected).toBe('3 selected');
    await page.keyboard.press('Escape');
    await poll(() => t.locator('.selection-bar').count()).toBe(0);
    await t.getByLabel('Select b.pdf', { exact: true }).click();
    await page.keyboard.press('Control+A');
    await poll(selected).toBe('3 selected');
    await t.getByLabel('Deselect all', { exact: true }).click();
    await t.getByLabel('Select c.pdf', { exact: true }).click();
    await page.keyboard.press('Delete');
    await poll(() => fake(page).calls('remove_jobs')).toEqual([{ tool: 'compress', ids: [3] }]);
    // In a text field the keys are the field's.
    await t.getByLabel('Select a.pdf', { exact: true }).click();
    await panel(page, 'compress').locator('input[aria-label="Name ends with"]').press('Delete');
    await panel(page, 'compress').locator('input[aria-label="Name ends with"]').press('Escape');
    expect(await selected()).toBe('1 selected');
    expect(await fake(page).calls('remove_jobs')).toHaveLength(1);
    await page.context().close();
  });
});
