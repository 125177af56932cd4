# The Linux daemon: systemd host, syslog, X11 window list, our own settings reader, libmd.
# libmd is linked in: the one digest per registration then costs a few hundred bytes of
# code instead of a shared library's own mappings and relocated pages.
find_library(LIBMD NAMES libmd.a md REQUIRED)
find_path(XCB_INCLUDE_DIR xcb/xcb.h REQUIRED)

pellmoray_library(pellmoray_os platform/posix)
pellmoray_uses_asio(pellmoray_os)
# libxcb is opened at run time only when a display is named, so a headless daemon never maps it.
target_link_libraries(pellmoray_os PUBLIC pellmoray_platform pellmoray_asio ${LIBMD}
                      ${CMAKE_DL_LIBS})

# The tests of the Linux components (in tests/).
set(PELLMORAY_OS_TESTS_FILE Linux.cmake)

function(pellmoray_dress_program target)
  # The C++ runtime linked in: only the parts the daemon uses become resident, which keeps
  # the idle daemon small, and the binary does not depend on the installed libstdc++.
  # Sanitizer builds keep it shared so that their allocator hooks see every allocation.
  if(NOT PELLMORAY_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/posix/program/QuietTerminate.cpp)
  endif()
endfunction()

function(pellmoray_dress_test target)
endfunction()

include(cmake/DebianPackage.cmake)
