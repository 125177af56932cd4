# The Windows service: service control manager host, event log, private-profile settings,
# version resource, user32 window list, BCrypt MD5, the system's asynchronous name lookup.
enable_language(RC)
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Without -static the mingw runtime DLLs would have to travel with the program.
add_link_options(-static)

pellmoray_library(pellmoray_os platform/win32)
pellmoray_uses_asio(pellmoray_os)
target_link_libraries(pellmoray_os PUBLIC pellmoray_platform pellmoray_asio ws2_32 mswsock
                      advapi32 user32 version bcrypt)

# The version resource carries the same identity values as the Linux constants.
configure_file(${CMAKE_SOURCE_DIR}/platform/win32/Version.rc.in
               ${CMAKE_BINARY_DIR}/generated/Version.rc @ONLY)
# The message table lets the Event Viewer show an entry's text without a preamble.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/EventMessages.rc ${CMAKE_BINARY_DIR}/generated/EventMessages.h
  COMMAND ${PELLMORAY_MC_COMPILER} -h ${CMAKE_BINARY_DIR}/generated -r ${CMAKE_BINARY_DIR}/generated
          ${CMAKE_SOURCE_DIR}/platform/win32/EventMessages.mc
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/EventMessages.mc
  COMMENT "Compiling the event message table")
add_library(pellmoray_version OBJECT ${CMAKE_BINARY_DIR}/generated/Version.rc)
add_library(pellmoray_messages OBJECT ${CMAKE_BINARY_DIR}/generated/EventMessages.rc)
target_include_directories(pellmoray_messages PRIVATE ${CMAKE_BINARY_DIR}/generated)

set(PELLMORAY_OS_TESTS_FILE Windows.cmake)

function(pellmoray_dress_program target)
  # A service shows no console window; its only faces are message boxes and the event log.
  target_link_options(${target} PRIVATE -mwindows)
  target_link_libraries(${target} PRIVATE pellmoray_version pellmoray_messages)
endfunction()

# Test programs read their own version resource, as the daemon does.
function(pellmoray_dress_test target)
  target_link_libraries(${target} PRIVATE pellmoray_version)
endfunction()
