#!/usr/bin/env bash
# installer_test.sh <setup.exe> <install tree> <app name> <app id>
# Installs silently into the Wine prefix of the build tree, checks the files
# (those of the install tree, the uninstaller, the icon; never the tests'
# WebView2 runtime) under
# %LOCALAPPDATA%\Programs\<app name>, the Start-menu entry and the uninstall
# entry under HKCU; then uninstalls silently and checks that all of it is gone.
# Last, the updater's passive mode (a window with the progress, on Xvfb) must
# install without a question and end by itself.
set -euo pipefail
setup=$1 stage=$2 name=$3 id=$4
run=$(cd "$(dirname "$0")/../../cmake/windows" && pwd)/wine-run.sh
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$id-afk-client"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
unix_path() { "$run" winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
win_env() { "$run" cmd.exe /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

local_app=$(unix_path "$(win_env LOCALAPPDATA)")
roaming=$(unix_path "$(win_env APPDATA)")
[ -d "$local_app" ] || fail "no %LOCALAPPDATA% folder: $local_app"
dir=$local_app/Programs/$name
link="$roaming/Microsoft/Windows/Start Menu/Programs/$name.lnk"
# A leftover of an earlier run would hide a fault.
[ ! -e "$dir" ] || fail "$dir exists before the install"

"$run" "$setup" /S || fail "the installer exited with $?"
expected=$( (cd "$stage" && find . -type f -printf '%P\n'; printf 'app.ico\nuninstall.exe\n') |
    LC_ALL=C sort)
actual=$(cd "$dir" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ: $actual"
# The tests' WebView2 runtime (tests/webview2) is never shipped.
! grep -qi 'EmbeddedBrowserWebView' <<<"$actual" || fail "the WebView2 test runtime was installed"
while IFS= read -r f; do
    cmp -s "$stage/$f" "$dir/$f" || fail "$f differs from the install tree"
done < <(cd "$stage" && find . -type f -printf '%P\n')
[ -f "$link" ] || fail "no Start-menu entry: $link"
entry=$("$run" reg.exe query "$key" 2>/dev/null | tr -d '\r') || fail "no uninstall entry $key"
grep -qE "DisplayName +REG_SZ +$name\$" <<<"$entry" || fail "DisplayName: $entry"
grep -qE 'QuietUninstallString +REG_SZ +".*\\uninstall.exe" /S$' <<<"$entry" ||
    fail "QuietUninstallString: $entry"

# The uninstaller runs on from a copy of itself: wait for it.
"$run" "$(win_env LOCALAPPDATA)\\Programs\\$name\\uninstall.exe" /S || fail "the uninstaller exited with $?"
for _ in $(seq 100); do
    [ -e "$dir" ] || break
    sleep 0.2
done
[ ! -e "$dir" ] || fail "$dir is still there: $(ls -A "$dir")"
[ ! -e "$link" ] || fail "the Start-menu entry is still there"
if "$run" reg.exe query "$key" >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi

# A prefix of its own, every process of it on the display: Wine's desktop
# process keeps the display (or none) of the process that started it.
command -v xvfb-run >/dev/null || fail "xvfb-run is missing (Debian package xvfb)"
shown=${WINEPREFIX:-$(dirname "$(dirname "$(realpath -m "$setup")")")/wine}-display
dir2=$shown${dir#"${WINEPREFIX:-$(dirname "$(dirname "$(realpath -m "$setup")")")/wine}"}
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
WINEPREFIX=$shown timeout 180 xvfb-run -a bash -c '
    "$1" "$2" /passive || exit 1
    [ -f "$3/uninstall.exe" ] || exit 2
    "$1" "$3/uninstall.exe" /S
    for _ in $(seq 100); do [ -e "$3" ] || exit 0; sleep 0.2; done
    exit 3' - "$run" "$setup" "$dir2" || rc=$?
WINEPREFIX=$shown "$server" -k 2>/dev/null || true
case ${rc:-0} in
0) ;;
1) fail "the passive install failed" ;;
2) fail "the passive install left nothing in $dir2" ;;
3) fail "$dir2 is still there after uninstalling the passive install" ;;
*) fail "the passive round trip ended with $rc" ;;
esac
echo "installed, checked and uninstalled: $name"
