# Cross build for Debian's arm64 with its own cross compilers (crossbuild-essential-arm64) and
# the arm64 libraries dpkg installs beside the native ones (scripts/install-deps --cross).
# Tests run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: the libraries are in /usr/lib/aarch64-linux-gnu, their headers in /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# The arm64 loader and libraries installed by dpkg are where qemu looks by default.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
