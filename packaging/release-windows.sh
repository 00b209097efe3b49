#!/usr/bin/env bash
# Builds a Windows release: the installer (cross-built with MinGW-w64, packed
# by makensis), its minisign signature, and the manifest's windows-x86_64
# entry.
#
#   packaging/release-windows.sh --key SECRET_KEY --url-base URL [--notes TEXT]
#                                [--version X.Y.Z] [--out DIR] [--build-dir DIR]
#                                [--installer SETUP.exe] [--brand BRAND.toml]
#
# --key        the minisign secret key (kept outside the repository)
# --url-base   where the installer will be served; the entry's url is
#              URL/<installer name>
# --installer  sign this already built installer instead of building
# --brand      the brand the release is built with (default
#              brands/tarnhold/brand.toml); its id is part of the signature
#
# The build reuses the ICU headers cross-built for ./dev windows
# (TARN_ICU_CACHE, default build-win/icu; built there when missing).
#
# Writes into --out (default dist/): "<app name>-<version>-setup.exe", its
# .minisig and latest.json. A latest.json already there for the same version
# (from release.sh, the Linux release) gets the Windows entry added; any
# other is replaced.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PLATFORM=windows-x86_64

build_dir=$ROOT/build-win-release
# shellcheck source=packaging/release-args.sh
. "$ROOT/packaging/release-args.sh"
parse_release_args --installer "$@"
setup=$release_extra

if [ -z "$setup" ]; then
    launcher=()
    command -v ccache >/dev/null &&
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$ROOT" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DTARN_TESTS=OFF -DTARN_BENCH=OFF -DTARN_BRAND_FILE="$brand" "${launcher[@]}" \
        -DTARN_ICU_CACHE="${TARN_ICU_CACHE:-$ROOT/build-win/icu}" >/dev/null
    cmake --build "$build_dir" -j "${JOBS:-2}" --target installer
    setup=$(find "$build_dir/installer" -maxdepth 1 -name "*-$version-setup.exe" | head -n 1)
fi
[ -f "$setup" ] || die "no installer for $version: $setup"

mkdir -p "$out"
name=$(basename "$setup")
target=$out/$name
[ "$(realpath -m "$setup")" = "$(realpath -m "$target")" ] || cp "$setup" "$target"
rm -f "$target.minisig"
minisign -S -s "$key" -m "$target" -x "$target.minisig" -t "$(release_comment "$PLATFORM")"

# The entry, added to the manifest of the same version or in a new one.
python3 - "$out/latest.json" "$version" "$notes" "$PLATFORM" \
    "$url_base/$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$name")" \
    "$(base64 -w0 "$target.minisig")" <<'PY'
import datetime, json, os, sys
path, version, notes, platform, url, signature = sys.argv[1:]
manifest = None
if os.path.exists(path):
    with open(path, encoding="utf-8") as f:
        old = json.load(f)
    if isinstance(old, dict) and old.get("version") == version:
        manifest = old
if manifest is None:
    manifest = {
        "version": version,
        "notes": notes,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "platforms": {},
    }
elif notes:
    manifest["notes"] = notes
manifest.setdefault("platforms", {})[platform] = {"url": url, "signature": signature}
with open(path + ".tmp", "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
    f.write("\n")
os.replace(path + ".tmp", path)
PY
echo "$target"
echo "$target.minisig"
echo "$out/latest.json"
