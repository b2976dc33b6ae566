# The desktop side of an installed copy: launcher entry, AppStream metadata,
# icons, the install layout and the Debian package.
include(GNUInstallDirs)

# Version and build number come from Info.json, as the application reads them.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/Info.json)
file(READ ${CMAKE_SOURCE_DIR}/resources/Info.json ATELIER_INFO)
string(JSON ATELIER_VERSION GET "${ATELIER_INFO}" CFBundleShortVersionString)
string(JSON ATELIER_BUILD_NUMBER GET "${ATELIER_INFO}" CFBundleVersion)
string(JSON ATELIER_APP_ID GET "${ATELIER_INFO}" CFBundleIdentifier)
string(JSON ATELIER_WEBSITE GET "${ATELIER_INFO}" AtelierWebsite)
string(JSON ATELIER_LICENSE GET "${ATELIER_INFO}" AtelierLicense)

set(ATELIER_DESKTOP_FILE ${CMAKE_SOURCE_DIR}/data/${ATELIER_APP_ID}.desktop)
set(ATELIER_METAINFO_FILE ${CMAKE_BINARY_DIR}/${ATELIER_APP_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/data/${ATELIER_APP_ID}.metainfo.xml.in ${ATELIER_METAINFO_FILE} @ONLY)

# The build tree's binary finds the icons beside its resources, as an installed one does.
file(GLOB_RECURSE ATELIER_ICON_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/icons/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/icons.stamp
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/data/icons ${CMAKE_BINARY_DIR}/icons
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/icons.stamp
  DEPENDS ${ATELIER_ICON_FILES}
  COMMENT "Copying icons")
add_custom_target(atelier_icons ALL DEPENDS ${CMAKE_BINARY_DIR}/icons.stamp)
add_dependencies(atelier atelier_icons)

# An installed binary carries no debug information (it is ten times the size
# with it): `cmake --install` strips it as `--strip` would.
option(ATELIER_INSTALL_STRIPPED "Strip the binary at install" ON)
if(ATELIER_INSTALL_STRIPPED)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()
install(TARGETS atelier RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${ATELIER_RESOURCES_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/atelier)
install(FILES ${ATELIER_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ATELIER_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The project file type; the desktop's caches are brought up to date by the
# package's triggers (update-mime-database, gtk-update-icon-cache).
install(FILES ${CMAKE_SOURCE_DIR}/data/${ATELIER_APP_ID}.mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME ${ATELIER_APP_ID}.xml)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# scripts/package.sh: build/atelier_<version>-<build>_amd64.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME atelier)
set(CPACK_PACKAGE_VERSION ${ATELIER_VERSION})
set(CPACK_PACKAGE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR "The Atelier developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop editor for photo books, calendars and prints")
set(CPACK_PACKAGE_DESCRIPTION "Atelier runs a web-based photo-product editor in a native window, keeps an offline\n copy of it up to date and gives it access to the user's pictures and files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ATELIER_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Atelier developers <packages@atelier.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ATELIER_WEBSITE})
# Library dependencies as dpkg-shlibdeps computes them from the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
