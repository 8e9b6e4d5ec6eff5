// What the newer browser test files share: the fake back end seen from a test, and the parts of
// a tool page they look at.
import type { Page } from 'playwright-core';
import { expect } from 'vitest';

export const fake = (page: Page) => ({
  /** The arguments of every call of `cmd` so far. */
  calls: (cmd: string) => page.evaluate((c) => (window as any).__fake.callsOf(c).map((x: any) => x.args), cmd),
  /** Runs statements with `fake` in scope; gives what they return. */
  run: (fn: string) => page.evaluate(`(() => { const fake = window.__fake; ${fn} })()`),
  value: (expr: string) => page.evaluate(`(() => { const fake = window.__fake; return ${expr}; })()`),
});
export const tool = (page: Page, key: string) => page.locator(`[data-tool=${key}]`);
export const panel = (page: Page, key: string) => tool(page, key).locator('.settings-panel');
export const row = (page: Page, key: string, id: number) => tool(page, key).locator(`.row[data-id="${id}"]`);

/** Waits for the state it checks with a deadline that a machine with every core busy still meets. */
export const poll = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 15000 });
