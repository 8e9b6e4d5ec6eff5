import { afterAll, beforeAll, expect } from 'vitest';
import { chromiumMissing, startHarness, type Harness, type OpenOptions } from './harness';

/**
 * One browser and page server for a test file. After the file's tests it checks that no page
 * made a request of its own or threw an uncaught error.
 */
export function useHarness(): { open: (options?: OpenOptions) => ReturnType<Harness['open']> } {
  let started: Harness | undefined;
  beforeAll(async () => { if (!chromiumMissing) started = await startHarness(); });
  afterAll(async () => {
    if (!started) return;
    expect(started.strayRequests).toEqual([]);
    expect(started.pageErrors).toEqual([]);
    await started.close();
  });
  return { open: (options) => started!.open(options) };
}
