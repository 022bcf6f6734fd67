# Cross build for Debian's armhf with its own cross compilers (crossbuild-essential-armhf) and
# the armhf libraries dpkg installs beside the native ones (scripts/install-deps --cross).
# Tests run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Multiarch: the libraries are in /usr/lib/arm-linux-gnueabihf, their headers in /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# The armhf loader and libraries installed by dpkg are where qemu looks by default.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
