#!/usr/bin/env bash
# Runs the benchmarks of an existing build/ (./dev bench builds it first) and
# prints their figures; the lines `RESULT <name> <value>` come last.
# Extra arguments go to the codec benchmark (e.g. --benchmark_filter=idle).
# CORE_BENCH_COUNTS (default "1 3 100 1000") and CORE_BENCH_IDLE (seconds,
# default 30) shape the core benchmark. FAULT_SOAK picks the fault soak:
# full (default, ten faults, about a quarter of an hour), quick (three) or off.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=build/bench/codec_bench
if [ ! -x "$BIN" ]; then
    echo "bench/run.sh: $BIN is missing; run ./dev bench (or build the codec_bench target)" >&2
    exit 1
fi
out=$(mktemp)
keys=$(mktemp -d)
proxy_pid=
cleanup() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
    rm -rf "$out" "$keys"
}
trap cleanup EXIT
"$BIN" "$@" | tee "$out" | grep -v "^RESULT " || true
# Alert words on the core thread.
if [ -x build/bench/chat_bench ]; then
    build/bench/chat_bench | tee -a "$out" | grep -v "^RESULT " || true
fi

# The core: N accounts online and idle against a demo proxy in its own process.
CORE=build/bench/core_bench
PROXY=build/tools/demo-proxy/tarn-demo-proxy
if [ -x "$CORE" ] && [ -x "$PROXY" ]; then
    ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
    port=$((20000 + RANDOM % 20000))
    pubkey=$("$PROXY" --key-dir "$keys" --print-pubkey)
    "$PROXY" --port "$port" --key-dir "$keys" --max-connections 5000 >/dev/null &
    proxy_pid=$!
    sleep 1
    declare -A rss cpu
    for n in ${CORE_BENCH_COUNTS:-1 3 100 1000}; do
        line=$("$CORE" --port "$port" --pubkey "$pubkey" --accounts "$n" \
            --idle "${CORE_BENCH_IDLE:-30}")
        echo "core: $line"
        rss[$n]=$(awk '{print $6}' <<<"$line")
        cpu[$n]=$(awk '{print $8}' <<<"$line")
        idle=$(awk '{print $10}' <<<"$line")
    done
    counts=(${CORE_BENCH_COUNTS:-1 3 100 1000})
    lo=${counts[-2]}
    hi=${counts[-1]}
    awk -v a="${rss[$lo]}" -v b="${rss[$hi]}" -v lo="$lo" -v hi="$hi" \
        'BEGIN { printf "RESULT core_rss_kib_per_account %.1f\n", (b - a) / (hi - lo);
                 printf "RESULT session_rss_kib_per_idle %.1f\n", (b - a) / (hi - lo) }' >>"$out"
    if [ -n "${rss[3]:-}" ]; then
        awk -v r="${rss[3]}" 'BEGIN { printf "RESULT core_rss_mib_3_accounts %.1f\n", r / 1024 }' >>"$out"
    fi
    awk -v c="${cpu[$hi]}" -v n="$hi" -v s="$idle" \
        'BEGIN { printf "RESULT core_idle_cpu_pct_per_account %.5f\n", c / (s * 1000) / n * 100;
                 printf "RESULT session_cpu_ms_per_min %.3f\n", c / n * 60 / s }' >>"$out"
fi
# The uptime record's write at its bound.
[ -x build/bench/timeline_bench ] && build/bench/timeline_bench >>"$out"
# The fault soak: three accounts through tarn-host while the demo proxy is
# killed, frozen and told to kick them.
HOST=build/tools/host/tarn-host
SOAK=${FAULT_SOAK:-full}
if [ "$SOAK" != off ] && [ -x "$HOST" ] && [ -x "$PROXY" ]; then
    soak_args=()
    [ "$SOAK" = quick ] && soak_args=(--quick)
    /usr/bin/python3 bench/fault_soak.py "$HOST" "$PROXY" brands/demo/brand.toml \
        "${soak_args[@]}" >>"$out" || echo "bench/run.sh: the fault soak failed" >&2
fi
# The desktop program: PSS with the window open and closed to the tray.
CLIENT_TEST=build/src/shell/gtk/tarn-afk-client-test
if [ -x "$CLIENT_TEST" ] && [ -x "$PROXY" ] && command -v Xvfb >/dev/null &&
    command -v dbus-run-session >/dev/null; then
    dbus-run-session -- /usr/bin/python3 bench/desktop_pss.py "$CLIENT_TEST" "$PROXY" \
        brands/demo/brand.toml 2>/dev/null | grep '^RESULT ' >>"$out" || true
fi
# The Windows program under Wine (when the Windows tree is built): start-up
# time to the tray and memory with three accounts online; then to its window
# and memory with it open and closed.
WIN_CLIENT_TEST=build-win/bin/tarn-afk-client-test.exe
if [ -f "$WIN_CLIENT_TEST" ] && [ -x "$PROXY" ] && command -v Xvfb >/dev/null &&
    { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
    /usr/bin/python3 bench/win_tray.py "$WIN_CLIENT_TEST" "$PROXY" brands/demo/brand.toml \
        2>/dev/null | grep '^RESULT ' >>"$out" ||
        echo "bench/run.sh: the Windows tray measure failed" >&2
    # Its window, with the WebView2 test runtime (Chromium's memory not counted).
    if [ -f build-win/webview2-runtime/EmbeddedBrowserWebView.dll ] && command -v node >/dev/null; then
        /usr/bin/python3 bench/win_window.py "$WIN_CLIENT_TEST" "$PROXY" brands/demo/brand.toml \
            2>/dev/null | grep '^RESULT ' >>"$out" ||
            echo "bench/run.sh: the Windows window measure failed" >&2
    fi
fi
# The headless program: PSS and RSS with three accounts online.
HEADLESS=build/src/shell/gtk/tarn-afk-client-demo
if [ -x "$HEADLESS" ] && [ -x "$PROXY" ]; then
    /usr/bin/python3 bench/headless_memory.py build | grep '^RESULT ' >>"$out" ||
        echo "bench/run.sh: the headless memory measure failed" >&2
fi
# The page over an SSH tunnel with a 100 ms round trip: first load and
# reload, to the main screen and to the first chat row (Chromium).
if [ -x "$HOST" ] && [ -x "$PROXY" ] && [ -x /usr/bin/chromium ] && [ -d ui/node_modules ]; then
    node bench/tunnel.mjs build | grep '^RESULT ' >>"$out" ||
        echo "bench/run.sh: the tunnel measure failed" >&2
fi
# The arm64 headless program under qemu-user, when ./dev arm64 has built it
# (a rough figure: the emulator's own memory counts in).
if [ -x build-arm64/src/shell/gtk/tarn-afk-client-demo ] && [ -x "$PROXY" ] &&
    command -v qemu-aarch64 >/dev/null; then
    /usr/bin/python3 bench/headless_memory.py build-arm64 --emulator qemu-aarch64 \
        --proxy-build build | grep '^RESULT ' >>"$out" ||
        echo "bench/run.sh: the arm64 headless memory measure failed" >&2
fi
grep '^RESULT ' "$out"
