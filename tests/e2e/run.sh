#!/usr/bin/env bash
# Runs the browser tests against the vandrel program named by VANDREL_BINARY.
#   run.sh           the Chromium suites (*.test.mjs but pages.test.mjs)
#   run.sh ENGINE    the page checks (pages.test.mjs) in chromium, firefox or
#                    webkit, through loopback and, as root, through a LAN
#                    address of a network namespace made for the run;
#                    VANDREL_E2E_ONLY=PATTERN runs only the checks whose
#                    names match it
# Installs the test's npm packages when they are missing or older than the
# lock file, and a missing Debian browser when run as root.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
engine="${1:-}"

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

# needs PROGRAM PACKAGE...: installs the packages when PROGRAM is missing and
# this is root; otherwise the run is skipped.
needs() {
  local program=$1
  shift
  [[ -x "$program" ]] && return 0
  if [[ "$(id -u)" == 0 ]]; then
    echo "e2e: installing Debian's $*"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" ||
      { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"; }
  else
    echo "e2e: SKIPPED: $program is missing and installing it needs root (apt-get install $*)"
    exit 0
  fi
}

case "$engine" in
'' | chromium) needs /usr/bin/chromium chromium fonts-wqy-microhei ;;
firefox) needs /usr/bin/firefox-esr firefox-esr fonts-wqy-microhei ;;
webkit)
  needs /usr/bin/WebKitWebDriver webkit2gtk-driver fonts-wqy-microhei
  needs /usr/bin/Xvfb xvfb
  ;;
*)
  echo "e2e: unknown engine $engine (chromium, firefox or webkit)" >&2
  exit 2
  ;;
esac
export VANDREL_CHROMIUM=/usr/bin/chromium

if [[ -z "$engine" ]]; then
  # One test file at a time: each starts its own server and browser.
  suites=()
  for f in "$here"/*.test.mjs; do
    [[ "$f" == */pages.test.mjs ]] || suites+=("$f")
  done
  exec node --test --test-concurrency=1 "${suites[@]}"
fi

export VANDREL_ENGINE="$engine"
only=()
[[ -n "${VANDREL_E2E_ONLY:-}" ]] && only=(--test-name-pattern "$VANDREL_E2E_ONLY")
started=$SECONDS
# A network namespace of this run's own, so that the browser can open the page
# at an address that is not loopback, which it does not count as a secure
# context: a veth pair inside it (a bridge where veth is missing) with two
# private addresses, and its own loopback. Everything of the run (program,
# browser, driver, Xvfb) runs in it; it is deleted however the run ends.
ns="vandrel-e2e-$engine-$$"
if [[ "$(id -u)" == 0 ]] && command -v ip >/dev/null && ip netns add "$ns" 2>/dev/null; then
  trap 'ip netns delete "$ns" 2>/dev/null || true' EXIT
  ip -n "$ns" link set lo up
  if ip -n "$ns" link add vlan0 type veth peer name vlan1 2>/dev/null; then
    ip -n "$ns" link set vlan1 up
  else
    ip -n "$ns" link add vlan0 type bridge
  fi
  ip -n "$ns" addr add 10.77.0.2/24 dev vlan0
  ip -n "$ns" addr add 192.168.77.2/24 dev vlan0
  ip -n "$ns" link set vlan0 up
  export VANDREL_LAN_ADDRESS=10.77.0.2
  status=0
  ip netns exec "$ns" node --test --test-concurrency=1 "${only[@]}" "$here/pages.test.mjs" || status=$?
else
  echo "e2e: no network namespace (needs root and ip netns): only the loopback pass runs"
  status=0
  node --test --test-concurrency=1 "${only[@]}" "$here/pages.test.mjs" || status=$?
fi
echo "e2e: the page checks in $engine took $((SECONDS - started)) s"
exit "$status"
