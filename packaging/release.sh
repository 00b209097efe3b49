#!/usr/bin/env bash
# Builds a Linux release: the install tree as a signed .tar.gz and the update
# manifest that points at it.
#
#   packaging/release.sh --key SECRET_KEY --url-base URL [--notes TEXT]
#                        [--version X.Y.Z] [--out DIR] [--build-dir DIR] [--stage DIR]
#                        [--brand BRAND.toml]
#
# --key       the minisign secret key (kept outside the repository; minisign
#             asks for its password if it has one)
# --url-base  where the archive will be served; the manifest's url is
#             URL/<archive name>
# --stage     package this already installed tree instead of building
# --brand     the brand the release is built with (default
#             brands/tarnhold/brand.toml); its id is part of the signature
#
# Writes into --out (default dist/): tarn-afk-client-<version>-linux-x86_64.tar.gz,
# its .minisig and latest.json.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PLATFORM=linux-x86_64

build_dir=$ROOT/build-release
# shellcheck source=packaging/release-args.sh
. "$ROOT/packaging/release-args.sh"
parse_release_args --stage "$@"
stage=$release_extra

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ -z "$stage" ]; then
    launcher=()
    command -v ccache >/dev/null &&
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTARN_TESTS=OFF -DTARN_BENCH=OFF -DTARN_BRAND_FILE="$brand" "${launcher[@]}" >/dev/null
    cmake --build "$build_dir" -j "${JOBS:-2}"
    stage=$tmp/stage
    cmake --install "$build_dir" --prefix "$stage" >/dev/null
fi
[ -d "$stage" ] && [ -n "$(ls -A "$stage")" ] || die "nothing was installed into $stage"

mkdir -p "$out"
name=tarn-afk-client-$version-$PLATFORM.tar.gz
archive=$out/$name
# Plain files, directories and links only, with fixed owners and order; the
# updater refuses anything else.
tar --sort=name --owner=0 --group=0 --numeric-owner --hard-dereference \
    --mtime="@${SOURCE_DATE_EPOCH:-$(date +%s)}" -C "$stage" -czf "$archive" .
rm -f "$archive.minisig"
minisign -S -s "$key" -m "$archive" -x "$archive.minisig" -t "$(release_comment "$PLATFORM")"

json_string() {
    local s=$1
    [[ $s != *[$'\x01'-$'\x08'$'\x0b'$'\x0c'$'\x0e'-$'\x1f']* ]] ||
        die "the notes hold control characters"
    s=${s//\\/\\\\}
    s=${s//\"/\\\"}
    s=${s//$'\n'/\\n}
    s=${s//$'\r'/\\r}
    s=${s//$'\t'/\\t}
    printf '"%s"' "$s"
}

signature=$(base64 -w0 "$archive.minisig")
cat >"$out/latest.json" <<EOF
{
  "version": $(json_string "$version"),
  "notes": $(json_string "$notes"),
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "$PLATFORM": {
      "url": $(json_string "$url_base/$name"),
      "signature": "$signature"
    }
  }
}
EOF
echo "$archive"
echo "$archive.minisig"
echo "$out/latest.json"
