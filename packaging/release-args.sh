# release-args.sh: the options and checks both release scripts share. Sourced
# after ROOT and build_dir are set; `parse_release_args "OPTIONS" "$@"` sets
# key, url_base, notes, version, out, build_dir, brand (the brand file the
# release is built with, --brand, default brands/tarnhold/brand.toml),
# brand_id, and opt[--NAME] for each of the script's own options in OPTIONS
# (e.g. "--stage --arch"). `release_comment PLATFORM` prints the trusted
# comment to sign with.

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

declare -A opt=()

parse_release_args() {
    local extra=" $1 "
    shift
    key= url_base= notes= version= out=$ROOT/dist brand=$ROOT/brands/tarnhold/brand.toml
    while [ $# -gt 0 ]; do
        [ $# -ge 2 ] || die "$1 needs a value"
        case $1 in
        --key) key=$2 ;;
        --url-base) url_base=${2%/} ;;
        --notes) notes=$2 ;;
        --version) version=$2 ;;
        --out) out=$2 ;;
        --build-dir) build_dir=$2 ;;
        --brand) brand=$2 ;;
        *)
            [[ $1 == --* && $extra == *" $1 "* ]] || die "unknown option $1"
            opt[$1]=$2
            ;;
        esac
        shift 2
    done
    [ -n "$key" ] || die "--key is required"
    [ -f "$key" ] || die "no such key: $key"
    [ -n "$url_base" ] || die "--url-base is required"
    command -v minisign >/dev/null || die "minisign is not installed"
    if [ -z "$version" ]; then
        version=$(sed -nE 's/^project\([A-Za-z]+ VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' \
            "$ROOT/CMakeLists.txt")
    fi
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]] || die "bad version: $version"
    [ -f "$brand" ] || die "no such brand file: $brand"
    brand=$(realpath "$brand")
    brand_id=$(brand_value id)
    [[ $brand_id =~ ^[a-z0-9]+$ ]] || die "no brand id (one lowercase word) in $brand: $brand_id"
    out=$(mkdir -p "$out" && cd "$out" && pwd)
}

# brand_value KEY: a string key of the brand compiled into the release.
brand_value() {
    sed -nE "s/^$1 *= *\"([^\"]*)\".*/\\1/p" "$brand" | head -n 1
}

# The signed trusted comment, which the updater checks field by field before
# it installs anything: product, version, platform, brand.
release_comment() {
    echo "tarn-afk-client $version $1 $brand_id"
}

# add_manifest_entry PLATFORM FILE: FILE (signed, its .minisig beside it) as
# the manifest's entry for PLATFORM, served at --url-base. A latest.json of
# the same version keeps its other entries; any other is replaced.
add_manifest_entry() {
    local name
    name=$(basename "$2")
    python3 - "$out/latest.json" "$version" "$notes" "$1" \
        "$url_base/$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$name")" \
        "$(base64 -w0 "$2.minisig")" <<'PY'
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
}
