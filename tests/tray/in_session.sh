#!/usr/bin/env bash
# Runs a command on its own session bus and virtual X display, and stops both
# afterwards.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
dir=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$dir/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 200); do
    [ -s "$dir/display" ] && break
    sleep 0.05
done
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
# No accessibility bus: it would be one more service per test.
export NO_AT_BRIDGE=1
# fontconfig keeps its cache for the life of the process.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
dbus-run-session -- "$@"
