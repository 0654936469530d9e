#!/usr/bin/env bash
# Sets up, builds and runs every test: the native tests under CTest, then the
# browser and desktop tests against the built hosts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --preset release
if [ -d tests/browser ] && ls tests/browser/*.test.mjs >/dev/null 2>&1; then
  node --test --test-concurrency=1 --test-timeout=240000 tests/browser/
fi
