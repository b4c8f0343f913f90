# Installation layout and the Debian package (`make package`, or `cpack -G DEB` in a build
# folder). The programs go to bin and their resources to share/quorvane beside it, where
# resource_path looks for them; the layout is fixed because that look-up is relative.
set(QUORVANE_PKG_DIR ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS quorvane quorvane-cli RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/resources/tray.ico ${PROJECT_SOURCE_DIR}/resources/icon.ico
  DESTINATION share/quorvane)
install(FILES ${PROJECT_SOURCE_DIR}/resources/tickers/kr.json DESTINATION share/quorvane/tickers)
install(FILES ${PROJECT_SOURCE_DIR}/resources/calendars/krx.json
  ${PROJECT_SOURCE_DIR}/resources/calendars/nyse.json DESTINATION share/quorvane/calendars)

# Desktop entry, AppStream metainfo and the icon theme's PNG sizes taken from the icon drawing.
set(QUORVANE_APPSTREAM_ID io.github.quorvane.Quorvane)
install(FILES ${QUORVANE_PKG_DIR}/quorvane.desktop DESTINATION share/applications)
configure_file(${QUORVANE_PKG_DIR}/${QUORVANE_APPSTREAM_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/package/${QUORVANE_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/${QUORVANE_APPSTREAM_ID}.metainfo.xml
  DESTINATION share/metainfo)

find_program(QUORVANE_CONVERT convert REQUIRED)
find_program(QUORVANE_IDENTIFY identify REQUIRED)
set(QUORVANE_ICONS_STAMP ${CMAKE_BINARY_DIR}/package/icons.stamp)
add_custom_command(OUTPUT ${QUORVANE_ICONS_STAMP}
  COMMAND ${CMAKE_COMMAND} -DICO=${PROJECT_SOURCE_DIR}/resources/icon.ico
          -DCONVERT=${QUORVANE_CONVERT} -DIDENTIFY=${QUORVANE_IDENTIFY}
          -DOUT=${CMAKE_BINARY_DIR}/package/icons -DNAME=quorvane -P ${QUORVANE_PKG_DIR}/icons.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${QUORVANE_ICONS_STAMP}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/icon.ico ${QUORVANE_PKG_DIR}/icons.cmake
  VERBATIM)
add_custom_target(quorvane_icons ALL DEPENDS ${QUORVANE_ICONS_STAMP})
install(DIRECTORY ${CMAKE_BINARY_DIR}/package/icons/hicolor DESTINATION share/icons)

# The package's own documents: copyright, changelog and the manual pages, compressed as Debian
# wants them (gzip -9n: no name or time stamp inside).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvane maintainers <maintainers@quorvane.example>")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(QUORVANE_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
find_program(QUORVANE_GZIP gzip REQUIRED)
set(QUORVANE_PKG_DOCS)
foreach(doc changelog.Debian quorvane.1 quorvane-cli.1)
  set(in ${QUORVANE_PKG_DIR}/${doc})
  if(EXISTS ${in}.in)
    set(in ${in}.in)
  endif()
  configure_file(${in} ${CMAKE_BINARY_DIR}/package/${doc} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/${doc}.gz
    COMMAND ${QUORVANE_GZIP} -9nc ${CMAKE_BINARY_DIR}/package/${doc}
            > ${CMAKE_BINARY_DIR}/package/${doc}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/package/${doc})
  list(APPEND QUORVANE_PKG_DOCS ${CMAKE_BINARY_DIR}/package/${doc}.gz)
endforeach()
add_custom_target(quorvane_package_docs ALL DEPENDS ${QUORVANE_PKG_DOCS})
install(FILES ${QUORVANE_PKG_DIR}/copyright ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
  DESTINATION share/doc/quorvane)
install(FILES ${CMAKE_BINARY_DIR}/package/quorvane.1.gz ${CMAKE_BINARY_DIR}/package/quorvane-cli.1.gz
  DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korean and US stock quotes beside the system tray")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvane keeps an ordered watch list of Korean stocks, US tickers and Korean
indices, fetches their quotes in the background and shows them in a small
floating window. It lives in the system tray; its interface is in Korean.
.
quorvane-cli prints quotes, searches the Korean ticker list and shows the
watch list in a terminal.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link, as dpkg-shlibdeps finds them, and what they load or
# read at run time: Qt's X11 platform plugin, the zone data, the CA certificates for HTTPS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, tzdata, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
