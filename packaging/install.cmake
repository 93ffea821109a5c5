# Installation and the Debian package.
#
# The program and its resource folder (the icon and help/) live together in
# lib/ao-compensation-tool, because the program finds its resources beside
# itself; bin/ holds a link to it. The desktop entry, the icon in the hicolor
# theme and the AppStream metainfo go where desktops look for them.
include(GNUInstallDirs)

set(AOC_APP_ID com.korvane.AOCompensationTool)
set(AOC_PROGRAM_DIR lib/ao-compensation-tool)
set(AOC_RELEASE_DATE 2026-12-16)  # the day PROJECT_VERSION was released

install(TARGETS ao-compensation-tool RUNTIME DESTINATION ${AOC_PROGRAM_DIR})
install(FILES packaging/Korvane.ico DESTINATION ${AOC_PROGRAM_DIR})
install(DIRECTORY help/ DESTINATION ${AOC_PROGRAM_DIR}/help PATTERN README.md EXCLUDE)

file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(CREATE_LINK ../${AOC_PROGRAM_DIR}/ao-compensation-tool
     ${CMAKE_CURRENT_BINARY_DIR}/packaging/ao-compensation-tool SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/ao-compensation-tool DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES packaging/${AOC_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/ao-compensation-tool.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${AOC_APP_ID}.png)
configure_file(packaging/${AOC_APP_ID}.metainfo.xml.in packaging/${AOC_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${AOC_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ao-compensation-tool)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvane tools <tools@korvane.invalid>")
# Depends on Debian's Qt packages, found from the libraries the program links
# (the web view's helper process comes with them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(AOC_BUILD_TESTS)
  add_test(NAME packaging_install
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_install.sh ${CMAKE_CURRENT_BINARY_DIR})
endif()
