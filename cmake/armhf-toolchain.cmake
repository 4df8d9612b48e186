# Cross build for the device's 32-bit ARM (hard-float) with Debian's
# crossbuild-essential-armhf and the :armhf -dev packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The machine's own :armhf C library under / (not the cross toolchain's
# folder): threaded programs crash with the latter as the root.
# G_SLICE=always-malloc: the emulator lets a guest's join return while the
# joined thread's host side is still ending, and that ending gives its GLib
# slice caches back under a GLib lock that fork does not take. A program that
# starts a helper (popen, posix_spawn) just after a join can fork while the
# lock is held; the child then waits for it forever before it reaches exec,
# and the parent waits forever on the child's pipe. With the slice allocator
# on malloc, which fork does take care of, nothing is held across the fork.
set(CMAKE_CROSSCOMPILING_EMULATOR env G_SLICE=always-malloc qemu-arm -L /)
# The host's pkg-config would hand out the x86 libraries; point it at the
# :armhf ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# GCC notes on every std::map iterator that its ARM parameter passing changed
# in GCC 7.1; nothing here mixes code from older compilers.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
