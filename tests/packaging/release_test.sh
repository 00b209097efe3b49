#!/usr/bin/env bash
# release_test.sh <build dir>: release.sh packs the build tree's install into
# a signed .tar.gz whose signed comment names the product, the version, the
# platform and the brand it was built with, and writes the manifest that
# points at it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
minisign -G -W -p "$tmp/k.pub" -s "$tmp/k.key" >/dev/null
cmake --install "$1" --prefix "$tmp/stage" --strip >/dev/null
for brand in tarnhold demo; do
    "$root/packaging/release.sh" --key "$tmp/k.key" --url-base https://dl.example.net/afk \
        --stage "$tmp/stage" --version 1.2.3 --out "$tmp/out-$brand" \
        --brand "$root/brands/$brand/brand.toml" >/dev/null
    archive=$tmp/out-$brand/tarn-afk-client-1.2.3-linux-x86_64.tar.gz
    out=$(minisign -V -p "$tmp/k.pub" -m "$archive") || fail "$brand: the signature does not verify"
    grep -qx "Trusted comment: tarn-afk-client 1.2.3 linux-x86_64 $brand" <<<"$out" ||
        fail "$brand: $out"
    python3 -c "import json, sys; m = json.load(open(sys.argv[1])); \
assert m['version'] == '1.2.3' and list(m['platforms']) == ['linux-x86_64']" \
        "$tmp/out-$brand/latest.json" || fail "$brand: $(cat "$tmp/out-$brand/latest.json")"
done
if "$root/packaging/release.sh" --key "$tmp/k.key" --url-base https://x --stage "$tmp/stage" \
    --brand "$tmp/none.toml" --out "$tmp/bad" 2>/dev/null; then
    fail "a missing brand file was accepted"
fi
echo "release checked"
