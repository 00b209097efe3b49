# Cross-building the headless program for 64-bit ARM Linux with Debian's cross
# toolchain (g++-aarch64-linux-gnu) and the :arm64 library packages
# (multiarch, ./dev arm64 installs them). The compiler searches
# /usr/include/aarch64-linux-gnu and /usr/include itself, so the header-only
# libraries of the build machine serve both architectures; only libraries
# with compiled code need an :arm64 package.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARN_CROSS aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${TARN_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${TARN_CROSS}-g++)
set(CMAKE_AR ${TARN_CROSS}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TARN_CROSS}-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${TARN_CROSS}-strip CACHE FILEPATH "")
# find_library and find_package look in /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${TARN_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The :arm64 packages' pkg-config files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TARN_CROSS}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Tests and build-time tools run under qemu-user on the :arm64 packages' own
# loader and libraries (libc6:arm64, installed with them). Not with the cross
# toolchain's runtime (-L /usr/aarch64-linux-gnu): its C library, mixed with
# the :arm64 libraries, leaves threads waiting for ever.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
