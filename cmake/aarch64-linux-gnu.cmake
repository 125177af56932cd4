# Cross build of the Linux daemon for Debian arm64 with Debian's cross compilers; the
# target's libraries are the multiarch copies (scripts/install-deps.sh --cross).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and headers for the target only; the cross prefix first, then the multiarch
# folders under the host's root (the Asio headers are the same for every machine).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under qemu-user on the multiarch libraries, loader included. Not with the cross
# prefix as its root: qemu falls back to / for what the prefix lacks, so the prefix's loader
# would load the multiarch C library of another build, and threads would hang or crash.
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64;-L;/")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
