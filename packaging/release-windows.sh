#!/usr/bin/env bash
# Builds a Windows release: the installer (cross-built with MinGW-w64, packed
# by makensis) and the portable .zip, the programs in both signed with
# Authenticode, the installer signed after packing; the installer's minisign
# signature and the manifest's windows-x86_64 entry; a winget manifest.
#
#   packaging/release-windows.sh --key SECRET_KEY --url-base URL [--notes TEXT]
#                                [--version X.Y.Z] [--out DIR] [--build-dir DIR]
#                                [--cert CERT.pem --cert-key KEY.pem
#                                 [--cert-pass FILE] [--timestamp URL]]
#                                [--stage DIR | --installer SETUP.exe] [--brand BRAND.toml]
#
# --key        the minisign secret key (kept outside the repository)
# --url-base   where the installer will be served; the entry's url is
#              URL/<installer name>
# --cert, --cert-key  the Authenticode certificate (PEM, with its chain) and
#              its private key (PEM), kept outside the repository; without
#              them nothing is Authenticode-signed
# --cert-pass  a file holding the private key's password
# --timestamp  an RFC 3161 time-stamping server, so that the signatures stay
#              valid after the certificate expires
# --stage      pack this install tree (cmake --install --prefix DIR --strip)
#              instead of building
# --installer  sign this already built installer instead (no .zip)
# --brand      the brand the release is built with (default
#              brands/tarnhold/brand.toml); its id is part of the signature
#
# The build reuses the ICU headers cross-built for ./dev windows
# (TARN_ICU_CACHE, default build-win/icu; built there when missing).
#
# Writes into --out (default dist/): "<app name>-<version>-setup.exe" and its
# .minisig, "<app name>-<version>-portable.zip" and its .minisig, latest.json
# (a latest.json of the same version keeps the other platforms' entries), and
# winget/ with the package's three manifest files.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PLATFORM=windows-x86_64
PROGRAM=tarn-afk-client.exe

build_dir=$ROOT/build-win-release
# shellcheck source=packaging/release-args.sh
. "$ROOT/packaging/release-args.sh"
parse_release_args "--installer --stage --cert --cert-key --cert-pass --timestamp" "$@"
setup=${opt[--installer]:-}
stage=${opt[--stage]:-}
cert=${opt[--cert]:-}
cert_key=${opt[--cert-key]:-}
[ -z "$setup" ] || [ -z "$stage" ] || die "--installer and --stage exclude each other"
if [ -n "$cert$cert_key" ]; then
    [ -f "$cert" ] && [ -f "$cert_key" ] || die "--cert and --cert-key name two files"
    command -v osslsigncode >/dev/null || die "osslsigncode is not installed"
fi
app_name=$(brand_value app_name)
[ -n "$app_name" ] || die "no app_name in the brand"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# authenticode FILE: signs FILE in place, when a certificate is given.
export TARN_SIGN_CERT=$cert TARN_SIGN_KEY=$cert_key TARN_SIGN_NAME=$app_name \
    TARN_SIGN_PASS=${opt[--cert-pass]:-} TARN_SIGN_TIMESTAMP=${opt[--timestamp]:-}
authenticode() {
    [ -z "$cert" ] || "$ROOT/packaging/windows/authenticode.sh" "$1" || die "could not sign $1"
}
# sign FILE KIND: the minisign signature, its trusted comment naming the
# product, the version, what it is for and the brand (the updater takes only
# the installer's).
sign() {
    rm -f "$1.minisig"
    minisign -S -s "$key" -m "$1" -x "$1.minisig" -t "$(release_comment "$2")"
}

if [ -z "$setup" ] && [ -z "$stage" ]; then
    launcher=()
    command -v ccache >/dev/null &&
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$ROOT" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DTARN_TESTS=OFF -DTARN_BENCH=OFF -DTARN_BRAND_FILE="$brand" "${launcher[@]}" \
        -DTARN_ICU_CACHE="${TARN_ICU_CACHE:-$ROOT/build-win/icu}" >/dev/null
    cmake --build "$build_dir" -j "${JOBS:-2}" --target ${PROGRAM%.exe}
    stage=$build_dir/install
    rm -rf "$stage"
    cmake --install "$build_dir" --prefix "$stage" --strip >/dev/null
fi

mkdir -p "$out"
if [ -n "$stage" ]; then
    [ -f "$stage/$PROGRAM" ] || die "no $PROGRAM in $stage"
    # The programs are signed before they are packed.
    cp -a "$stage" "$tmp/stage"
    while IFS= read -r -d '' bin; do
        authenticode "$bin"
    done < <(find "$tmp/stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    # makensis signs the uninstaller it writes into the installer.
    signer=()
    [ -z "$cert" ] || signer=(--sign "$ROOT/packaging/windows/authenticode.sh")
    setup=$("$ROOT/packaging/windows/make-installer.sh" --stage "$tmp/stage" \
        --brand "$brand" --program "$PROGRAM" \
        --version "$version" --out "$tmp/installer" "${signer[@]}")

    # The portable copy: the same programs in a folder of the app's name,
    # with the marker that keeps its data beside it.
    portable=$tmp/portable/$app_name
    mkdir -p "$portable"
    cp -a "$tmp/stage/." "$portable/"
    cp "$ROOT/packaging/windows/portable.txt" "$portable/portable.txt"
    zip=$out/$app_name-$version-portable.zip
    python3 - "$tmp/portable" "$zip" "${SOURCE_DATE_EPOCH:-$(date +%s)}" <<'PY'
import os, sys, time, zipfile
root, out, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
with zipfile.ZipFile(out + ".tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            info = zipfile.ZipInfo(os.path.relpath(path, root).replace(os.sep, "/"), stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read())
os.replace(out + ".tmp", out)
PY
    sign "$zip" "$PLATFORM-zip"
fi
[ -f "$setup" ] || die "no installer: $setup"

name=$(basename "$setup")
target=$out/$name
[ "$(realpath -m "$setup")" = "$(realpath -m "$target")" ] || cp "$setup" "$target"
# The installer is signed after packing.
authenticode "$target"
sign "$target" "$PLATFORM"
add_manifest_entry "$PLATFORM" "$target"

# winget's manifest (schema 1.10.0: version, default locale, installer), for
# a per-user NSIS installer; nothing is published.
winget=$out/winget
rm -rf "$winget"
mkdir -p "$winget"
python3 - "$winget" "$brand_id" "$app_name" "$version" "$notes" \
    "$url_base/$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$name")" \
    "$(sha256sum "$target" | cut -d' ' -f1)" <<'PY'
import os, re, sys
out, brand, app, version, notes, url, sha = sys.argv[1:]
ident = brand.capitalize() + "." + re.sub(r"[^0-9A-Za-z]", "", app)
head = f"PackageIdentifier: {ident}\nPackageVersion: {version}\n"
def q(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
files = {
    (f"{ident}.yaml", "version"): head + "DefaultLocale: tr-TR\nManifestType: version\n",
    (f"{ident}.locale.tr-TR.yaml", "defaultLocale"): head + "PackageLocale: tr-TR\n"
        f"Publisher: {q(brand.capitalize())}\nPackageName: {q(app)}\n"
        "License: Tescilli (tüm hakları saklıdır)\n"
        "ShortDescription: Minecraft hesaplarını oyun açılmadan çevrimiçi tutar.\n"
        + (f"ReleaseNotes: {q(notes)}\n" if notes else "")
        + "ManifestType: defaultLocale\n",
    (f"{ident}.installer.yaml", "installer"): head + "MinimumOSVersion: 10.0.18362.0\n"
        "InstallerType: nullsoft\nScope: user\n"
        "InstallModes:\n- interactive\n- silent\n- silentWithProgress\n"
        "InstallerSwitches:\n  Silent: /S\n  SilentWithProgress: /passive\n"
        "UpgradeBehavior: install\n"
        f"ProductCode: {brand}-afk-client\n"
        "Installers:\n- Architecture: x64\n"
        f"  InstallerUrl: {q(url)}\n  InstallerSha256: {sha.upper()}\n"
        "ManifestType: installer\n",
}
for (name, kind), text in files.items():
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.1.10.0"
                ".schema.json\n" + text + "ManifestVersion: 1.10.0\n")
PY
echo "$target"
echo "$target.minisig"
[ -z "$stage" ] || echo "$zip"
echo "$out/latest.json"
echo "$winget"
