#!/usr/bin/env bash
# Runs the benchmarks of an existing build/ (./dev bench builds it first) and
# prints their figures; the lines `RESULT <name> <value>` come last.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=idle).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=build/bench/codec_bench
if [ ! -x "$BIN" ]; then
    echo "bench/run.sh: $BIN is missing; run ./dev bench (or build the codec_bench target)" >&2
    exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BIN" "$@" | tee "$out" | grep -v '^RESULT '
grep '^RESULT ' "$out"
