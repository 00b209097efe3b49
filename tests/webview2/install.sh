#!/usr/bin/env bash
# install.sh <tree> [--per-user] [--remove]: the WebView2 test runtime of a
# Windows build tree (<tree>/webview2-runtime/EmbeddedBrowserWebView.dll)
# installed into the Wine prefix $WINEPREFIX the way the Evergreen runtime
# installs itself: machine-wide under Program Files (x86), its updater's
# client key written in the registry's 32-bit view (the updater is a 32-bit
# program); with --per-user under the user's local application data and
# HKCU. --remove takes that installation away again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$1" && pwd)
shift
scope=machine
action=install
for a in "$@"; do
    case "$a" in
    --per-user) scope=user ;;
    --remove) action=remove ;;
    *) echo "install.sh: unknown option $a" >&2; exit 2 ;;
    esac
done
: "${WINEPREFIX:?install.sh: WINEPREFIX names the prefix}"
run() { TARN_WINE_TREE=$tree "$here/../../cmake/windows/wine-run.sh" "$@"; }

version=120.0.2210.91
app='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
# Wine's C: drive, and its user profile named after the Unix user.
drive_c=$WINEPREFIX/drive_c
if [ "$scope" = machine ]; then
    root='HKLM\SOFTWARE\Microsoft\EdgeUpdate'
    view=(/reg:32)
    location='C:\Program Files (x86)\Microsoft\EdgeWebView\Application'
    folder="$drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application"
else
    root='HKCU\Software\Microsoft\EdgeUpdate'
    view=()
    user=$(id -un)
    location="C:\\users\\$user\\AppData\\Local\\Microsoft\\EdgeWebView\\Application"
    folder="$drive_c/users/$user/AppData/Local/Microsoft/EdgeWebView/Application"
fi
dll=$folder/$version/EBWebView/x64/EmbeddedBrowserWebView.dll

if [ "$action" = remove ]; then
    run reg delete "$root\\Clients\\$app" /f "${view[@]}" >/dev/null 2>&1 || true
    run reg delete "$root\\ClientState\\$app" /f "${view[@]}" >/dev/null 2>&1 || true
    rm -rf "$folder/$version"
    exit 0
fi

# Already there, the same library registered: nothing to do.
if cmp -s "$tree/webview2-runtime/EmbeddedBrowserWebView.dll" "$dll" &&
    run reg query "$root\\ClientState\\$app" /v EBWebView "${view[@]}" 2>/dev/null | grep -q "$version"; then
    exit 0
fi
mkdir -p "$(dirname "$dll")"
cp "$tree/webview2-runtime/EmbeddedBrowserWebView.dll" "$dll"
reg() { run reg add "$1" /v "$2" /t REG_SZ /d "$3" /f "${view[@]}" >/dev/null; }
reg "$root\\Clients\\$app" pv "$version"
reg "$root\\Clients\\$app" name "Microsoft Edge WebView2 Runtime"
reg "$root\\Clients\\$app" location "$location"
reg "$root\\ClientState\\$app" EBWebView "$location\\$version"
