#!/usr/bin/env bash
# Runs the Windows tree's tests under wine: scripts/win-ctest.sh TREE [CTEST ARG...].
# The wine prefix lives in the tree (TREE/wineprefix, about 700 MB; made on first use). Wine's
# own server and service processes are started before ctest with their output sent nowhere:
# started by the first test instead, they inherit ctest's pipes and ctest waits for ever.
set -euo pipefail
tree=$1
shift
export WINEPREFIX="$(cd "$tree" && pwd)/wineprefix"
export WINEDEBUG=-all
# No prompts to install Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
fi
# Fails when wineboot has left a server running, which then serves the same purpose.
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir "$tree" --output-on-failure "$@"
