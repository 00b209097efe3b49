#!/usr/bin/env bash
# The user unit as `cmake --install` puts it: installed under the prefix where
# `systemctl --user` finds it, naming the installed program, and accepted by
# `systemd-analyze --user verify` without a word (a running systemd is not
# needed: the analysis loads the unit in a manager of its own).
#   service_test.sh <build dir>
set -euo pipefail
build=$1
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed (Debian package systemd)"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/share/systemd/user/tarn-afk-client.service
[ -f "$unit" ] || { echo "FAIL: $unit was not installed"; exit 1; }

grep -qx "ExecStart=$prefix/bin/tarn-afk-client --headless --socket" "$unit" ||
    { echo "FAIL: ExecStart does not name the installed program:"; cat "$unit"; exit 1; }
grep -qx "Restart=on-failure" "$unit" || { echo "FAIL: no Restart=on-failure"; exit 1; }
grep -qx "WantedBy=default.target" "$unit" || { echo "FAIL: not wanted by default.target"; exit 1; }

# The user manager's own environment, as under lingering with no session.
mkdir -m 700 "$tmp/run" "$tmp/home"
run() { env -i PATH="$PATH" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" "$@"; }

# A prefix of ~/.local: found through XDG_DATA_HOME.
run XDG_DATA_HOME="$prefix/share" systemd-analyze --user unit-paths |
    grep -qx "$prefix/share/systemd/user" ||
    { echo "FAIL: $prefix/share/systemd/user is not a user unit folder"; exit 1; }
# /usr and /usr/local: their share/systemd/user folders are searched by default.
for p in /usr/share/systemd/user /usr/local/share/systemd/user; do
    run systemd-analyze --user unit-paths | grep -qx "$p" ||
        { echo "FAIL: $p is not a user unit folder"; exit 1; }
done

out=$(run systemd-analyze --user verify "$unit" 2>&1) && rc=0 || rc=$?
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL: systemd-analyze --user verify (status $rc):"
    echo "$out"
    exit 1
fi
echo "ok: $unit"
