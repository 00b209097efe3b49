# release-args.sh: the options and checks both release scripts share. Sourced
# after ROOT and build_dir are set; `parse_release_args OPTION "$@"` sets key,
# url_base, notes, version, out, build_dir, brand (the brand file the release
# is built with, --brand, default brands/tarnhold/brand.toml), brand_id, and
# release_extra from the one option of the script's own (OPTION, e.g. --stage).
# `release_comment PLATFORM` prints the trusted comment to sign with.

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

parse_release_args() {
    local extra=$1
    shift
    key= url_base= notes= version= out=$ROOT/dist release_extra= brand=$ROOT/brands/tarnhold/brand.toml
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
        "$extra") release_extra=$2 ;;
        *) die "unknown option $1" ;;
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
    brand_id=$(sed -nE 's/^id *= *"([^"]*)".*/\1/p' "$brand" | head -n 1)
    [[ $brand_id =~ ^[a-z0-9]+$ ]] || die "no brand id (one lowercase word) in $brand: $brand_id"
}

# The signed trusted comment, which the updater checks field by field before
# it installs anything: product, version, platform, brand.
release_comment() {
    echo "tarn-afk-client $version $1 $brand_id"
}
