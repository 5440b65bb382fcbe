#!/usr/bin/env bash
# Runs the browser tests against the vandrel program named by VANDREL_BINARY,
# in Debian's headless Chromium. Installs the test's npm packages when they
# are missing or older than the lock file.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [[ -z "${VANDREL_BINARY:-}" ]]; then
  echo "e2e: set VANDREL_BINARY to the built vandrel program" >&2
  exit 2
fi
if [[ ! -x "$VANDREL_BINARY" ]]; then
  echo "e2e: VANDREL_BINARY=$VANDREL_BINARY is not an executable file" >&2
  exit 2
fi
# Absolute, since the tests link to it from folders of their own.
VANDREL_BINARY="$(cd "$(dirname "$VANDREL_BINARY")" && pwd)/$(basename "$VANDREL_BINARY")"
export VANDREL_BINARY
cd "$here"

# npm leaves node_modules/.package-lock.json behind after every install.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

chromium=/usr/bin/chromium
if [[ ! -x "$chromium" ]]; then
  if [[ "$(id -u)" == 0 ]]; then
    echo "e2e: installing Debian's chromium"
    apt-get install -y chromium fonts-wqy-microhei || { apt-get update && apt-get install -y chromium fonts-wqy-microhei; }
  else
    echo "e2e: SKIPPED: $chromium is missing and installing it needs root (apt-get install chromium fonts-wqy-microhei)"
    exit 0
  fi
fi
export VANDREL_CHROMIUM="$chromium"

# One test file at a time: each starts its own server and browser.
exec node --test --test-concurrency=1 "$here"/*.test.mjs
