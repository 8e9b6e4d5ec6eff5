#!/bin/sh
# The browser tests need Debian's chromium; without it they are skipped (exit 77 for CTest).
if ! command -v chromium >/dev/null 2>&1; then
  echo "chromium is not installed: browser tests skipped"
  exit 77
fi
cd "$(dirname "$0")/.." || exit 1
exec "${QLX_NODE:-node}" node_modules/vitest/vitest.mjs run --config vitest.browser.config.ts "$@"
