# Cross build of the Linux daemon for Debian armhf with Debian's cross compilers; the
# target's libraries are the multiarch copies (scripts/install-deps.sh --cross).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# Without the notes that the passing of some arguments changed in GCC 7.1: every object of
# the program and its C++ runtime is made by the same compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Libraries and headers for the target only; the cross prefix first, then the multiarch
# folders under the host's root (the Asio headers are the same for every machine).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under qemu-user on the multiarch libraries, loader included. Not with the cross
# prefix as its root: qemu falls back to / for what the prefix lacks, so the prefix's loader
# would load the multiarch C library of another build, and threads would hang or crash.
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-arm;-L;/")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
