import { defineConfig } from 'vitest/config';

// Browser tests drive the built page in Debian's chromium; one browser per test file. They run
// beside the rest of the suite with every core busy: waits and polls get generous deadlines.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 120000,
    expect: { poll: { timeout: 20000 } },
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
