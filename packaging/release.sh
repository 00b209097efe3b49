#!/usr/bin/env bash
# Builds a Linux release from one install tree: the signed .tar.gz the updater
# unpacks, the Debian package, and the manifest entry that points at the
# archive.
#
#   packaging/release.sh --key SECRET_KEY --url-base URL [--notes TEXT]
#                        [--version X.Y.Z] [--out DIR] [--build-dir DIR]
#                        [--arch x86_64|aarch64] [--stage DIR] [--brand BRAND.toml]
#
# --key       the minisign secret key (kept outside the repository; minisign
#             asks for its password if it has one)
# --url-base  where the archive will be served; the manifest's url is
#             URL/<archive name>
# --arch      x86_64 (default), or aarch64: the headless program alone,
#             cross-built with Debian's cross toolchain (./dev arm64 sets it up)
# --stage     package this already installed tree (cmake --install --prefix
#             DIR --strip) instead of building
# --brand     the brand the release is built with (default
#             brands/tarnhold/brand.toml); its id is part of the signature
#
# Writes into --out (default dist/), each with its .minisig:
#   tarn-afk-client-<version>-linux-<arch>.tar.gz   unpacked into ~/.local
#   tarn-afk-client_<version>_<amd64|arm64>.deb
# and latest.json with the linux-<arch> entry; a latest.json of the same
# version keeps the other platforms' entries.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PACKAGE=tarn-afk-client
MAINTAINER="Tarn AFK Client <afk@tarnafk.net>"

build_dir=
# shellcheck source=packaging/release-args.sh
. "$ROOT/packaging/release-args.sh"
# shellcheck source=packaging/linux-flags.sh
. "$ROOT/packaging/linux-flags.sh"
parse_release_args "--stage --arch" "$@"
arch=${opt[--arch]:-x86_64}
stage=${opt[--stage]:-}
case $arch in
x86_64) deb_arch=amd64 cross=() ;;
aarch64)
    deb_arch=arm64
    cross=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-linux-gnu.cmake" -DTARN_DESKTOP=OFF)
    ;;
*) die "unknown --arch $arch (x86_64 or aarch64)" ;;
esac
PLATFORM=linux-$arch
build_dir=${build_dir:-$ROOT/build-release$([ "$arch" = x86_64 ] || echo "-$arch")}
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags; do
    command -v $tool >/dev/null || die "$tool is not installed (Debian package dpkg-dev)"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ -z "$stage" ]; then
    launcher=()
    command -v ccache >/dev/null &&
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    linux_release_flags "$deb_arch" || exit 1
    cmake -S "$ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_UI=ON \
        -DTARN_TESTS=OFF -DTARN_BENCH=OFF -DTARN_BRAND_FILE="$brand" "${cross[@]}" "${launcher[@]}" \
        "${release_flags[@]}" >/dev/null
    cmake --build "$build_dir" -j "${JOBS:-2}"
    stage=$tmp/stage
    cmake --install "$build_dir" --prefix "$stage" --strip >/dev/null
fi
[ -x "$stage/bin/$PACKAGE" ] || die "no bin/$PACKAGE in $stage"

# exec_start UNIT DIR: the unit starts the program in DIR.
exec_start() {
    sed -i -E "s|^ExecStart=.*/$PACKAGE |ExecStart=$2/$PACKAGE |" "$1"
    grep -q "^ExecStart=$2/$PACKAGE " "$1" || die "no ExecStart in $1"
}
# sign FILE KIND: FILE's minisign signature, its trusted comment naming the
# product, the version, what it is for and the brand. The updater installs
# only an archive signed for its own platform, so the package's comment
# names another.
sign() {
    rm -f "$1.minisig"
    minisign -S -s "$key" -m "$1" -x "$1.minisig" -t "$(release_comment "$2")"
}

# The archive: the tree as unpacked into ~/.local, its user unit naming the
# program there. Plain files, directories and links only, with fixed owners
# and order; the updater refuses anything else.
tar_tree=$tmp/tar
cp -a "$stage" "$tar_tree"
exec_start "$tar_tree/share/systemd/user/$PACKAGE.service" "%h/.local/bin"
mtime=${SOURCE_DATE_EPOCH:-$(date +%s)}
archive=$out/$PACKAGE-$version-$PLATFORM.tar.gz
tar --sort=name --owner=0 --group=0 --numeric-owner --hard-dereference \
    --mtime="@$mtime" -C "$tar_tree" -czf "$archive" .
sign "$archive" "$PLATFORM"

# The Debian package: the same tree under /usr, the user unit where Debian
# keeps packaged ones, the copyright and changelog, and the marker that tells
# the updater to leave updates to the package manager.
deb=$tmp/deb
mkdir -p "$deb/usr" "$deb/DEBIAN"
cp -a "$stage/." "$deb/usr/"
mkdir -p "$deb/usr/lib/systemd"
mv "$deb/usr/share/systemd/user" "$deb/usr/lib/systemd/user"
rmdir "$deb/usr/share/systemd"
exec_start "$deb/usr/lib/systemd/user/$PACKAGE.service" /usr/bin
find "$deb/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
doc=$deb/usr/share/doc/$PACKAGE
mkdir -p "$doc" "$deb/usr/share/$PACKAGE" "$deb/usr/share/lintian/overrides"
cp "$ROOT/packaging/debian/copyright" "$doc/copyright"
# The overrides of programs this package has.
while IFS= read -r line; do
    [[ $line =~ \[usr/bin/([^]]+)\] ]] && [ ! -e "$deb/usr/bin/${BASH_REMATCH[1]}" ] && continue
    printf '%s\n' "$line"
done <"$ROOT/packaging/debian/lintian-overrides" >"$deb/usr/share/lintian/overrides/$PACKAGE"
echo deb >"$deb/usr/share/$PACKAGE/package"
{
    echo "$PACKAGE ($version) stable; urgency=medium"
    echo
    echo "  * ${notes:-Sürüm $version.}" | fold -s -w 78 | sed '2,$s/^/    /'
    echo
    echo " -- $MAINTAINER  $(LC_ALL=C date -u -R -d "@$mtime")"
} | gzip -9n >"$doc/changelog.gz"
find "$deb" -type d -exec chmod 0755 {} +
find "$deb" -type f -exec chmod 0644 {} +
chmod 0755 "$deb"/usr/bin/*
(cd "$deb" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$deb/DEBIAN/md5sums"

# The libraries the programs link, as the packages that hold them.
mkdir -p "$tmp/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' $PACKAGE $PACKAGE \
    >"$tmp/shlibs/debian/control"
depends=$(cd "$tmp/shlibs" && DEB_HOST_ARCH=$deb_arch dpkg-shlibdeps -O \
    $(printf -- '-e%s ' "$deb"/usr/bin/*) 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies"

if [ "$arch" = x86_64 ]; then
    about=" Masaüstünde pencereyle ve sistem tepsisinde çalışır; ekransız bir
 sunucuda \"tarn-afk-client --headless\" aynı sayfayı tarayıcıya sunar."
else
    about=" Bu paket ekransız kipi içerir: \"tarn-afk-client --headless\"
 hesapları çevrimiçi tutar ve sayfayı tarayıcıya sunar."
fi
cat >"$deb/DEBIAN/control" <<EOF
Package: $PACKAGE
Version: $version
Architecture: $deb_arch
Maintainer: $MAINTAINER
Installed-Size: $(du -sk --exclude=DEBIAN "$deb" | cut -f1)
Depends: $depends
Section: net
Priority: optional
Description: Minecraft hesaplarını oyun açılmadan çevrimiçi tutar
 Tarn AFK Client, bir Minecraft Java Edition ağının en çok üç hesabını oyun
 çalışmadan çevrimiçi tutar: ağın proxy'sinin kimliğini imzasıyla doğrular,
 hesabı seçilen sunucuya götürür, sohbeti iki yönde iletir ve bağlantı
 koparsa giderek uzayan aralıklarla yeniden bağlanır.
 .
$about
EOF
package=$out/${PACKAGE}_${version}_$deb_arch.deb
SOURCE_DATE_EPOCH=$mtime dpkg-deb --root-owner-group -Zxz --build "$deb" "$package" >/dev/null
sign "$package" "$PLATFORM-deb"

add_manifest_entry "$PLATFORM" "$archive"
echo "$archive"
echo "$package"
echo "$out/latest.json"
