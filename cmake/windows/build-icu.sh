#!/usr/bin/env bash
# build-icu.sh <cache dir>: ICU for running the Windows tests under Wine.
#
# Windows 10 (1903 and later) ships ICU's C API as the system's icu.dll, and
# the program imports exactly that. Wine has none, so the test tree gets a
# stand-in: ICU 72 (Debian 12's) from Debian's source package, cross-built
# with MinGW and linked into one icu.dll that exports the functions listed in
# icu.def. The program never ships it. Output: <cache>/icu.dll and
# <cache>/prefix/include/unicode/. The libraries are kept between builds
# (~3 minutes on 2 cores); the DLL is linked again when icu.def changes.
set -euo pipefail
cache=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
prefix=$cache/prefix
lib=$prefix/lib

link_dll() {
    [ -f "$cache/icu.dll" ] && [ "$cache/icu.dll" -nt "$here/icu.def" ] && return
    # The data library: MinGW's install puts the real one beside the tools
    # (lib/ holds the empty stub).
    x86_64-w64-mingw32-g++-posix -shared -o "$cache/icu.dll.tmp" "$here/icu.def" \
        -Wl,--whole-archive "$lib/libsicuin.a" "$lib/libsicuuc.a" "$prefix/bin/sicudt.a" \
        -Wl,--no-whole-archive -static -static-libgcc -static-libstdc++ -s
    mv "$cache/icu.dll.tmp" "$cache/icu.dll"
}

# One build at a time (two trees configuring at once wait here).
mkdir -p "$cache"
exec 9>"$cache.lock"
flock 9

if [ -f "$prefix/done" ]; then
    link_dll
    exit 0
fi
jobs=$(nproc)
work=$cache/work
rm -rf "$work"
mkdir -p "$work/sources.d" "$work/lists/partial" "$work/apt-cache/archives/partial" "$work/src"

# The source package from the machine's own Debian mirrors, through a private
# sources list and lists directory (the machine's apt configuration stays as
# it is).
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$work/sources.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$work/sources.d/main.list"
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources.d"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/apt-cache"
    -o Debug::NoLocking=1)
# The build tools run here: Debian's own of the same version (icu-devtools,
# which libicu-dev brings), so the source is fetched at that version and no
# native ICU is built first.
version=$(dpkg-query -W -f='${Version}' icu-devtools 2>/dev/null) || {
    echo "build-icu: icu-devtools is not installed" >&2
    exit 1
}
apt-get "${apt_opts[@]}" update -qq
(cd "$work/src" && apt-get "${apt_opts[@]}" source -qq "icu=$version" >/dev/null) || {
    echo "build-icu: no ICU source at icu-devtools' version $version (apt-get install icu-devtools)" >&2
    exit 1
}
src=$(find "$work/src" -maxdepth 3 -name configure -path '*/source/*' -printf '%h\n' | head -n 1)
[ -n "$src" ] || {
    echo "build-icu: no ICU source found" >&2
    exit 1
}
# What ICU's cross build reads of a native build root: where its tools are.
tools=$work/tools
mkdir -p "$tools/config" "$tools/bin"
for tool in $(dpkg -L icu-devtools | grep -E '/s?bin/'); do ln -s "$tool" "$tools/bin/"; done
printf '%s\n' "CROSS_ICU_VERSION=${version%%-*}" TOOLEXEEXT= 'TOOLBINDIR=$(cross_buildroot)/bin' \
    "TOOLLIBDIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" INVOKE= PKGDATA_INVOKE= \
    >"$tools/config/icucross.mk"
grep '^CURR_FULL_DIR' "$src/icudefs.mk.in" >"$tools/config/icucross.inc"
# Static libraries without renaming (icu.dll's names), data included.
mkdir -p "$work/cross"
(cd "$work/cross" && "$src/configure" --host=x86_64-w64-mingw32 \
    CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix \
    --with-cross-build="$tools" --prefix="$prefix" \
    --enable-static --disable-shared --with-data-packaging=static --disable-renaming \
    --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex \
    --disable-tools >/dev/null && make -j "$jobs" >/dev/null &&
    mkdir -p "$prefix/bin" && make install >/dev/null)

touch "$prefix/done"
rm -rf "$work"
link_dll
