# The Debian package of the Linux daemon (cpack -G DEB in the build folder):
#   /opt/pellmoray/PellmorayD                  the program, stripped
#   /etc/pellmoray/pellmoray.ini               sample settings, a conffile, mode 0600
#   /opt/pellmoray/pellmoray.ini               symlink to it: the daemon reads beside itself
#   /lib/systemd/system/PellmorayDaemon.service  the sandboxed unit of packaging/
#   /etc/logrotate.d/pellmoray                 the rename-based rotation of the log
#   /usr/share/doc/pellmoray-daemon/           copyright and changelog
# Installing enables and starts nothing: the sample holds no real account.
set(PELLMORAY_DEB_NAME pellmoray-daemon)
set(PELLMORAY_DEB_DOC usr/share/doc/${PELLMORAY_DEB_NAME})

# The program's target is made after this file is read: its rule waits for the end of the
# folder, and as a target it is stripped in the package.
cmake_language(DEFER CALL install TARGETS PellmorayD RUNTIME DESTINATION opt/pellmoray)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/pellmoray.ini DESTINATION etc/pellmoray
        PERMISSIONS OWNER_READ OWNER_WRITE)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
file(CREATE_LINK /etc/pellmoray/pellmoray.ini ${CMAKE_BINARY_DIR}/deb/pellmoray.ini SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/deb/pellmoray.ini DESTINATION opt/pellmoray)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/PellmorayDaemon.service
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/pellmoray.logrotate DESTINATION etc/logrotate.d
        RENAME pellmoray)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${PELLMORAY_DEB_DOC})
# Debian wants the changelog compressed without a time stamp, so that builds are repeatable.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.gz
                   COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
                           > ${CMAKE_BINARY_DIR}/deb/changelog.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog)
add_custom_target(pellmoray_deb_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/deb/changelog.gz DESTINATION ${PELLMORAY_DEB_DOC})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION usr/share/lintian/overrides RENAME ${PELLMORAY_DEB_NAME})

set(CPACK_GENERATOR DEB)
# A cross build's toolchain file names the target's architecture; otherwise it is this
# machine's, written out so that the build folder always says which the package is for.
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_PACKAGE_NAME ${PELLMORAY_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pellmoray Daemon team <daemon@pellmoray.invalid>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pellmoray.invalid/")
# The program carries its C++ runtime; what is left is found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dynamic DNS client daemon of the Pellmoray provider")
file(READ ${CMAKE_SOURCE_DIR}/packaging/debian/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
