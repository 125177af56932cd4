# The Windows service: service control manager host, event log, private-profile settings,
# version resource, user32 window list searched in users' sessions by helpers, BCrypt MD5,
# the system's asynchronous name lookup.
enable_language(RC)
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Without -static the mingw runtime DLLs would have to travel with the program.
add_link_options(-static)

pellmoray_library(pellmoray_os platform/win32)
pellmoray_uses_asio(pellmoray_os)
target_link_libraries(pellmoray_os PUBLIC pellmoray_platform pellmoray_asio ws2_32 mswsock
                      advapi32 user32 version bcrypt wtsapi32)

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

# A macro, so that the packaging settings reach CPack in the caller's scope.
macro(pellmoray_dress_program target)
  # A service shows no console window; its only faces are message boxes and the event log.
  target_link_options(${target} PRIVATE -mwindows)
  target_link_libraries(${target} PRIVATE pellmoray_version pellmoray_messages)
  pellmoray_package(${target})
endmacro()

# Test programs read their own version resource, as the daemon does.
function(pellmoray_dress_test target)
  target_link_libraries(${target} PRIVATE pellmoray_version)
endfunction()

# The release artefact: a zip with the program, a sample settings file with Windows line
# ends and a short README (cpack -G ZIP in the build folder).
macro(pellmoray_package target)
  file(READ ${CMAKE_SOURCE_DIR}/packaging/pellmoray.ini sample_ini)
  string(REPLACE "\n" "\r\n" sample_ini "${sample_ini}")
  file(WRITE ${CMAKE_BINARY_DIR}/package/pellmoray.ini "${sample_ini}")
  file(READ ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt windows_readme)
  string(REPLACE "\n" "\r\n" windows_readme "${windows_readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/package/README.txt "${windows_readme}")
  install(TARGETS ${target} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/package/pellmoray.ini ${CMAKE_BINARY_DIR}/package/README.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME PellmorayD)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME "PellmorayD-${PROJECT_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES TRUE)
  include(CPack)
endmacro()

# The custom actions of the Windows installer (scripts/windows-msi.sh), a DLL the installer
# carries in its tables and never installs. It compiles in the two steps it shares with the
# INSTALL switch, the service's recovery and the settings file's rights, rather than linking
# pellmoray_os and what that needs.
add_library(PellmorayMsiActions SHARED ${CMAKE_SOURCE_DIR}/packaging/windows/MsiActions.cpp
                                       ${CMAKE_SOURCE_DIR}/platform/win32/ServiceRecovery.cpp
                                       ${CMAKE_SOURCE_DIR}/platform/win32/SettingsAccess.cpp)
target_include_directories(PellmorayMsiActions PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(PellmorayMsiActions PRIVATE msi advapi32)
set_target_properties(PellmorayMsiActions PROPERTIES PREFIX "")
