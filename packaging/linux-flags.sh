# linux-flags.sh: the compiler and linker flags of a Linux release, shared by
# release.sh and the trees ./dev builds and tests, so that CI builds what is
# released. Sourced; needs ROOT.
#
# linux_release_flags DEB_ARCH (amd64 or arm64): sets release_flags to the
# CMake options with Debian's hardening flags for that target (stack
# protector, fortified functions, read-only relocations, immediate binding).
# Debug information is the build type's business: Release has none, so the
# installed programs are stripped of nothing they needed.
linux_release_flags() {
    local CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
    command -v dpkg-buildflags >/dev/null || {
        echo "dpkg-buildflags is not installed (Debian package dpkg-dev)" >&2
        return 1
    }
    eval "$(cd "$ROOT" && DEB_HOST_ARCH=$1 DEB_BUILD_MAINT_OPTIONS=hardening=+all \
        dpkg-buildflags --export=sh | grep -E '^export (C|CXX|CPP|LD)FLAGS=' | sed 's/^export //')"
    CFLAGS=${CFLAGS/#-g /} CXXFLAGS=${CXXFLAGS/#-g /}
    release_flags=("-DCMAKE_C_FLAGS=$CPPFLAGS $CFLAGS" "-DCMAKE_CXX_FLAGS=$CPPFLAGS $CXXFLAGS"
        "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS")
}
