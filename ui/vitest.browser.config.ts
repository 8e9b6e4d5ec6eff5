import { defineConfig } from 'vitest/config';

// Browser tests drive the built page in Debian's chromium; one browser per test file.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
