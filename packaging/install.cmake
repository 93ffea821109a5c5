# Installation and the Debian package.
#
# The program and its resource folder (the icon and help/) live together in
# lib/ao-compensation-tool, because the program finds its resources beside
# itself; bin/ holds a link to it. The desktop entry, the icon in the hicolor
# theme and the AppStream metainfo go where desktops look for them; the man
# pages, the copyright and the changelog where Debian's policy puts them.
include(GNUInstallDirs)

set(AOC_APP_ID com.korvane.AOCompensationTool)
set(AOC_PROGRAM_DIR lib/ao-compensation-tool)
set(AOC_RELEASE_DATE 2026-12-16)  # the day PROJECT_VERSION was released
set(AOC_RELEASE_DATE_RFC2822 "Wed, 16 Dec 2026 00:00:00 +0000")  # the same day, as the changelog writes it
set(AOC_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/ao-compensation-tool)

install(TARGETS ao-compensation-tool RUNTIME DESTINATION ${AOC_PROGRAM_DIR})
install(FILES packaging/Korvane.ico DESTINATION ${AOC_PROGRAM_DIR})
install(DIRECTORY help/ DESTINATION ${AOC_PROGRAM_DIR}/help PATTERN README.md EXCLUDE)

file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(CREATE_LINK ../${AOC_PROGRAM_DIR}/ao-compensation-tool
     ${CMAKE_CURRENT_BINARY_DIR}/packaging/ao-compensation-tool SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/ao-compensation-tool DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES packaging/${AOC_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The theme's usual sizes and a scalable one (packaging/make_icon.py draws them).
foreach(size 16 24 32 48 64 128 256)
  install(FILES packaging/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${AOC_APP_ID}.png)
endforeach()
install(FILES packaging/icons/scalable.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${AOC_APP_ID}.svg)
configure_file(packaging/${AOC_APP_ID}.metainfo.xml.in packaging/${AOC_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${AOC_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Files Debian installs compressed (gzip -9n: no name or time stamp, so a
# rebuild gives the same bytes).
function(aoc_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/packaging/gz/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(gzip_${target} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

# One man page per program in bin/: packaging/man/<program>.1, in roff.
# A new program adds its page there and its name here.
foreach(program ao-compensation-tool aoc)
  aoc_install_gzipped(${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(FILES packaging/copyright DESTINATION ${AOC_DOC_DIR})
configure_file(packaging/changelog.in packaging/changelog @ONLY)
aoc_install_gzipped(${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog ${AOC_DOC_DIR})

# The command-line program beside the window's, and its bash completion.
install(TARGETS aoc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/completion/aoc DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The Python module and its type stubs, where the system Python looks for packages of the
# distribution (/usr/lib/python3/dist-packages under the package's prefix).
if(TARGET aoc_python)
  set(AOC_PYTHON_DIR lib/python3/dist-packages)
  install(TARGETS aoc_python LIBRARY DESTINATION ${AOC_PYTHON_DIR})
  install(FILES python/aoc.pyi DESTINATION ${AOC_PYTHON_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ao-compensation-tool)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_PACKAGE_DESCRIPTION "The tool builds, tunes and stores the compensation look-up table of an RF
synthesiser that drives an acousto-optic device (AOM or AOD), so that the
device's diffraction efficiency comes out even across the frequency span.
It generates a starting table from an AO device model and the optical
wavelength, lets the operator tune each control point while the synthesiser
plays a calibration tone, and saves the table to a file or stores it on the
synthesiser as its power-up default. A simulated synthesiser is built in, so
the tool can be tried without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvane tools <tools@korvane.invalid>")
# Depends on Debian's Qt packages, found from the libraries the program links
# (the web view's helper process comes with them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The console's store success line shows a colour emoji (U+2705).
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-noto-color-emoji)
if(TARGET aoc_python)
  # The module is built for one Python version and hands out numpy arrays.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3 (>= ${AOC_PYTHON_VERSION}~)"
         ", python3 (<< ${AOC_PYTHON_NEXT_VERSION}), python3-numpy")
endif()
include(CPack)

if(AOC_BUILD_TESTS)
  add_test(NAME packaging_install
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_install.sh ${CMAKE_CURRENT_BINARY_DIR})
  # The package of a sanitizer build is not one anybody ships: checked in the plain build only.
  if(NOT AOC_SANITIZE_ADDRESS AND NOT AOC_SANITIZE_THREAD)
    add_test(NAME packaging_lintian
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_package.sh ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(packaging_lintian PROPERTIES TIMEOUT 300)
  endif()
endif()
