#!/usr/bin/env bash
# release_test.sh <setup.exe> <install tree>: release-windows.sh signs the
# installer and writes the windows-x86_64 entry, beside a Linux entry of the
# same version and in place of a manifest of another version; from the
# install tree, with a throwaway certificate made here, it signs the programs
# with Authenticode before packing them into the installer and the portable
# .zip (the uninstaller too, as makensis writes it), signs the installer after
# packing, and writes a winget manifest.
set -euo pipefail
setup=$1 stage=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
minisign -G -W -p "$tmp/k.pub" -s "$tmp/k.key" >/dev/null
name=$(basename "$setup")
version=$(sed -nE 's/.*-([0-9]+\.[0-9]+\.[0-9]+)-setup\.exe$/\1/p' <<<"$name")
app=${name%-"$version"-setup.exe}
url=https://dl.example.net/afk/
release() {
    "$root/packaging/release-windows.sh" --key "$tmp/k.key" --url-base "$url" \
        --version "$version" --out "$tmp/out" "$@" >/dev/null
}
check() { python3 -c "import json, sys; m = json.load(open('$tmp/out/latest.json')); $1" ||
    fail "$2: $(cat "$tmp/out/latest.json")"; }
# trusted FILE COMMENT: the signature verifies and names what the file is.
trusted() {
    local out
    out=$(minisign -V -p "$tmp/k.pub" -m "$1") || fail "the signature of $1 does not verify"
    grep -qxF "Trusted comment: $2" <<<"$out" || fail "$1: $out"
}

mkdir -p "$tmp/out"
echo '{"version":"0.9.0","platforms":{"linux-x86_64":{"url":"old","signature":"s"}}}' \
    >"$tmp/out/latest.json"
release --installer "$setup"
check "assert m['version'] == '$version' and list(m['platforms']) == ['windows-x86_64']" \
    "an older manifest is replaced"
trusted "$tmp/out/$name" "tarn-afk-client $version windows-x86_64 tarnhold"
check "import base64; e = m['platforms']['windows-x86_64']; \
assert base64.b64decode(e['signature']) == open('$tmp/out/$name.minisig', 'rb').read(); \
assert e['url'] == '$url' + '$name'.replace(' ', '%20')" "the entry"

echo "{\"version\":\"$version\",\"notes\":\"n\",\"platforms\":{\"linux-x86_64\":{\"url\":\"u\",\"signature\":\"s\"}}}" \
    >"$tmp/out/latest.json"
release --installer "$setup"
check "assert sorted(m['platforms']) == ['linux-x86_64', 'windows-x86_64'] and m['notes'] == 'n'" \
    "the Linux entry of the same version stays"

# The brand it is built with is the one its signature names.
release --installer "$setup" --brand "$root/brands/demo/brand.toml"
trusted "$tmp/out/$name" "tarn-afk-client $version windows-x86_64 demo"

# Authenticode with a self-signed code-signing certificate.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/cert.key" -out "$tmp/cert.pem" -days 2 \
    -subj "/CN=Tarn AFK Client test" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" 2>/dev/null
signed() { osslsigncode verify -CAfile "$tmp/cert.pem" -in "$1" >"$tmp/verify" 2>&1 ||
    fail "$1 is not signed: $(cat "$tmp/verify")"; }
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$stage/tarn-afk-client.exe" >/dev/null 2>&1 &&
    fail "the install tree was signed already"
release --stage "$stage" --cert "$tmp/cert.pem" --cert-key "$tmp/cert.key"
signed "$tmp/out/$name"
trusted "$tmp/out/$name" "tarn-afk-client $version windows-x86_64 tarnhold"
# The program inside the installer was signed before it was packed.
7z x -o"$tmp/setup" "$tmp/out/$name" >/dev/null || fail "7z cannot unpack the installer"
signed "$tmp/setup/tarn-afk-client.exe"
signed "$tmp/setup/uninstall.exe"
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$stage/tarn-afk-client.exe" >/dev/null 2>&1 &&
    fail "the install tree itself was changed"

# The portable copy: the signed program in a folder of the app's name, with
# the marker that keeps its data beside it.
zip=$tmp/out/$app-$version-portable.zip
trusted "$zip" "tarn-afk-client $version windows-x86_64-zip tarnhold"
listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
expected=$( (cd "$stage" && find . -type f -printf "$app/%P\n"; echo "$app/portable.txt") | LC_ALL=C sort)
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
mkdir "$tmp/zip"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$tmp/zip"
signed "$tmp/zip/$app/tarn-afk-client.exe"
cmp -s "$tmp/zip/$app/tarn-afk-client.exe" "$tmp/setup/tarn-afk-client.exe" ||
    fail "the zip and the installer hold different programs"

# winget: the three files, per-user nullsoft, the signed installer's hash.
/usr/bin/python3 "$root/tests/windows/winget_check.py" "$tmp/out/winget" "$tmp/out/$name" \
    "$url${name// /%20}"
echo "release checked"
