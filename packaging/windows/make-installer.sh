#!/usr/bin/env bash
# make-installer.sh --stage DIR --brand BRAND.toml --program NAME.exe
#                   --version X.Y.Z --out DIR [--sign COMMAND]
# Packs the Windows install tree DIR into "<app_name>-<version>-setup.exe" in
# --out with makensis (installer.nsi beside this script): the brand's name and
# id, its icon made here from the brand's PNG icons, and every file of the
# tree. Refuses a tree whose programs import a DLL that is neither Windows' own
# nor shipped in the tree. --sign names a command that signs, in place, the
# file it is given: makensis runs it on the uninstaller before packing it.
# Prints the installer's path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

die() {
    echo "make-installer.sh: $*" >&2
    exit 1
}

stage= brand= program= version= out= sign=
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || die "$1 needs a value"
    case $1 in
    --stage) stage=$2 ;;
    --brand) brand=$2 ;;
    --program) program=$2 ;;
    --version) version=$2 ;;
    --out) out=$2 ;;
    --sign) sign=$2 ;;
    *) die "unknown option $1" ;;
    esac
    shift 2
done
[ -d "$stage" ] && [ -f "$brand" ] && [ -n "$program" ] && [ -n "$version" ] && [ -n "$out" ] ||
    die "usage: --stage DIR --brand BRAND.toml --program NAME.exe --version X.Y.Z --out DIR"
[ -f "$stage/$program" ] || die "no $program in $stage"
command -v makensis >/dev/null || die "makensis is not installed (Debian package nsis)"

toml_string() { sed -nE "s/^$1 *= *\"([^\"]*)\".*/\\1/p" "$brand" | head -n 1; }
app_name=$(toml_string app_name)
app_id=$(toml_string id)
[ -n "$app_name" ] && [ -n "$app_id" ] || die "no app_name or id in $brand"
icons=$(dirname "$brand")/icons

# Windows' own DLLs (the system's icu.dll included, Windows 10 1903 and later).
system_dlls=" advapi32.dll bcrypt.dll crypt32.dll gdi32.dll icu.dll kernel32.dll msvcrt.dll
 mswsock.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll winhttp.dll ws2_32.dll
 comctl32.dll dwmapi.dll uxtheme.dll version.dll "
system_dlls=" $(tr -s '[:space:]' ' ' <<<"$system_dlls") "
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || die "$objdump is not installed"
shipped=$(find "$stage" -type f -iname '*.dll' -printf '%f\n' | tr '[:upper:]' '[:lower:]')
while IFS= read -r -d '' bin; do
    for dll in $("$objdump" -p "$bin" | sed -nE 's/^\s*DLL Name: (.*)/\1/p' |
        tr '[:upper:]' '[:lower:]'); do
        [[ $system_dlls == *" $dll "* || $dll == api-ms-win-* ]] && continue
        grep -qxF "$dll" <<<"$shipped" ||
            die "$(basename "$bin") needs $dll, which is neither Windows' own nor in the tree"
    done
done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/make-ico.py" "$work/app.ico" "$icons/32x32.png" "$icons/128x128.png" \
    "$icons/128x128@2x.png"

# One File line per file, and the uninstaller's Delete lines (files, then
# the folders deepest first).
stage=$(cd "$stage" && pwd)
: >"$work/files.nsh"
: >"$work/unfiles.nsh"
while IFS= read -r rel; do
    win=${rel//\//\\}
    dir=$(dirname "$rel")
    if [ "$dir" = . ]; then
        echo "SetOutPath \"\$INSTDIR\"" >>"$work/files.nsh"
    else
        echo "SetOutPath \"\$INSTDIR\\${dir//\//\\}\"" >>"$work/files.nsh"
    fi
    echo "File \"$stage/$rel\"" >>"$work/files.nsh"
    echo "Delete \"\$INSTDIR\\$win\"" >>"$work/unfiles.nsh"
done < <(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort)
echo "SetOutPath \"\$INSTDIR\"" >>"$work/files.nsh"
while IFS= read -r rel; do
    echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >>"$work/unfiles.nsh"
done < <(cd "$stage" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r)

mkdir -p "$out"
setup=$(cd "$out" && pwd)/$app_name-$version-setup.exe
signing=()
[ -z "$sign" ] || signing=("-DSIGN=$sign")
makensis -V2 -NOCD "-DAPP_NAME=$app_name" "-DAPP_ID=$app_id" "-DVERSION=$version" \
    "-DPROGRAM=$program" "-DICON=$work/app.ico" "-DFILES=$work/files.nsh" \
    "-DUNFILES=$work/unfiles.nsh" "-DOUT_FILE=$setup" "${signing[@]}" "$here/installer.nsi" >&2
echo "$setup"
