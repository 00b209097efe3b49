#!/usr/bin/env bash
# release_test.sh <setup.exe>: release-windows.sh signs the installer with the
# comment the updater checks and writes the windows-x86_64 entry, beside a
# Linux entry of the same version and in place of a manifest of another
# version.
set -euo pipefail
setup=$1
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
release() {
    "$root/packaging/release-windows.sh" --key "$tmp/k.key" --url-base https://dl.example.net/afk/ \
        --installer "$setup" --version "$version" --out "$tmp/out" "$@" >/dev/null
}
check() { python3 -c "import json, sys; m = json.load(open('$tmp/out/latest.json')); $1" ||
    fail "$2: $(cat "$tmp/out/latest.json")"; }

mkdir -p "$tmp/out"
echo '{"version":"0.9.0","platforms":{"linux-x86_64":{"url":"old","signature":"s"}}}' \
    >"$tmp/out/latest.json"
release
check "assert m['version'] == '$version' and list(m['platforms']) == ['windows-x86_64']" \
    "an older manifest is replaced"
out=$(minisign -V -p "$tmp/k.pub" -m "$tmp/out/$name") || fail "the signature does not verify"
grep -qx "Trusted comment: tarn-afk-client $version windows-x86_64 tarnhold" <<<"$out" || fail "$out"
check "import base64; e = m['platforms']['windows-x86_64']; \
assert base64.b64decode(e['signature']) == open('$tmp/out/$name.minisig', 'rb').read(); \
assert e['url'] == 'https://dl.example.net/afk/' + '$name'.replace(' ', '%20')" "the entry"

echo "{\"version\":\"$version\",\"notes\":\"n\",\"platforms\":{\"linux-x86_64\":{\"url\":\"u\",\"signature\":\"s\"}}}" \
    >"$tmp/out/latest.json"
release
check "assert sorted(m['platforms']) == ['linux-x86_64', 'windows-x86_64'] and m['notes'] == 'n'" \
    "the Linux entry of the same version stays"
# The brand it is built with is the one its signature names.
release --brand "$root/brands/demo/brand.toml"
out=$(minisign -V -p "$tmp/k.pub" -m "$tmp/out/$name") || fail "the signature does not verify"
grep -qx "Trusted comment: tarn-afk-client $version windows-x86_64 demo" <<<"$out" || fail "$out"
echo "release manifest checked"
