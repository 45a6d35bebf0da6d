# Cross build for AArch64 (Debian arm64) on an amd64 Debian machine, with
# Debian's multiarch packages: the aarch64-linux-gnu compilers
# (crossbuild-essential-arm64), the :arm64 development packages, and the
# machine's own Qt code generators (moc, uic, rcc), which Qt's arm64 CMake
# files already point at. scripts/build-arm64 sets all of this up.
#
#   cmake -S . -B _build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Libraries unpacked into the build tree instead of installed (umockdev's)
# are found through CMAKE_PREFIX_PATH, which pkg_check_modules searches too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and CMake package files of the target only; programs
# (ppdc, gzip, Qt's generators) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand out the amd64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
