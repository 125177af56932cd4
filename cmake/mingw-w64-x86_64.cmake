# Cross build of the Windows service with Debian's mingw-w64. The -posix compilers carry
# std::thread and std::mutex; the default ones do not.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(PELLMORAY_MC_COMPILER x86_64-w64-mingw32-windmc)

# Libraries and headers for the target only: the mingw root and the cross prefix that
# scripts/windows-deps.sh fills (GoogleTest built for Windows, the Asio headers).
set(PELLMORAY_CROSS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-windows-deps/prefix"
    CACHE PATH "Headers and libraries built for the Windows target")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${PELLMORAY_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under wine, each bounded in time.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
