#!/usr/bin/env bash
# tarn-afk-client without --headless becomes the desktop program beside it,
# with its arguments as given (a build without the desktop program,
# TARN_DESKTOP=0, says to use --headless); with --headless it refuses options
# it does not know (the development host's among them) instead of ignoring
# them. TARN_EMULATOR runs a cross-built program (qemu-aarch64).
#   launcher_test.sh <tarn-afk-client> <tarn-host>
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$1" "$tmp/tarn-afk-client"
# shellcheck disable=SC2206
run=(${TARN_EMULATOR:-} "$tmp/tarn-afk-client")
# shellcheck disable=SC2206
host=(${TARN_EMULATOR:-} "$2")

if [ "${TARN_DESKTOP:-1}" = 0 ]; then
    if "${run[@]}" 2>"$tmp/err"; then echo "FAIL: started without --headless"; exit 1; fi
    grep -q 'masaüstü programı yok' "$tmp/err" && grep -q -- '--headless' "$tmp/err" ||
        { echo "FAIL: no hint at --headless: $(cat "$tmp/err")"; exit 1; }
else
    cat >"$tmp/tarn-afk-client-desktop" <<'SH'
#!/bin/sh
printf '%s\n' "$0" "$@"
SH
    chmod +x "$tmp/tarn-afk-client-desktop"
    got=$("${run[@]}" --hidden "two words" "")
    want=$(printf '%s\n' "$tmp/tarn-afk-client-desktop" --hidden "two words" "")
    [ "$got" = "$want" ] ||
        { printf 'FAIL: the desktop program got\n%s\nwanted\n%s\n' "$got" "$want"; exit 1; }
    rm "$tmp/tarn-afk-client-desktop"
    if "${run[@]}" 2>"$tmp/err"; then echo "FAIL: started without a desktop program"; exit 1; fi
    grep -q 'masaüstü programı başlatılamadı' "$tmp/err" && grep -q -- '--headless' "$tmp/err" ||
        { echo "FAIL: no hint at --headless: $(cat "$tmp/err")"; exit 1; }
fi

for args in "--headless --brand x.toml" "--headless --ui-dir ." "--headless --port" \
    "--headless --port 70000" "--headless --port 12x" "--headless --hidden"; do
    # shellcheck disable=SC2086
    if "${run[@]}" $args >/dev/null 2>"$tmp/err"; then
        echo "FAIL: accepted $args"
        exit 1
    else
        rc=$?
    fi
    [ "$rc" -eq 2 ] && grep -q '^kullanım: ' "$tmp/err" ||
        { echo "FAIL: $args: status $rc, $(cat "$tmp/err")"; exit 1; }
done

# A second headless program on the same data folder (on another port) ends
# at once, naming the first; the first keeps running.
mkdir "$tmp/config"
XDG_CONFIG_HOME=$tmp/config "${run[@]}" --headless --port 0 >"$tmp/first" 2>&1 &
first=$!
for _ in $(seq 100); do grep -q 'Tarayıcıda aç' "$tmp/first" && break; sleep 0.1; done
grep -q 'Tarayıcıda aç' "$tmp/first" || { echo "FAIL: the first did not start: $(cat "$tmp/first")"; kill $first; exit 1; }
if XDG_CONFIG_HOME=$tmp/config timeout 10 "${run[@]}" --headless --port 0 >/dev/null 2>"$tmp/err"; then
    echo "FAIL: a second one ran"; kill $first; exit 1
fi
grep -q 'Bu veri klasörü zaten kullanılıyor (ekransız mod, süreç [0-9]*)' "$tmp/err" ||
    { echo "FAIL: $(cat "$tmp/err")"; kill $first; exit 1; }
# So does the development host on that folder.
if timeout 10 "${host[@]}" --data-dir "$tmp/config/net.tarnhold.afkclient" >/dev/null 2>"$tmp/err"; then
    echo "FAIL: tarn-host ran beside it"; kill $first; exit 1
fi
grep -q 'Bu veri klasörü zaten kullanılıyor (ekransız mod' "$tmp/err" ||
    { echo "FAIL: tarn-host: $(cat "$tmp/err")"; kill $first; exit 1; }
kill -0 $first || { echo "FAIL: the first one ended"; exit 1; }
kill -HUP $first  # as when the terminal closes; SIGTERM is the e2e suite's
wait $first || { echo "FAIL: the first one did not end cleanly on SIGHUP"; exit 1; }
echo ok
