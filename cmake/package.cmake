# The Debian package: `cpack -G DEB` in the build tree packs the components named below under /usr,
# with the dependencies read off the executable's shared libraries.
set(TESSEL_PACKAGE_CONTACT "tessel maintainers <packages@tessel.invalid>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME tessel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSEL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "website icons from one logo")
# The control file keeps the description's line breaks and Debian wants them within 80 columns,
# so the one-sentence description is wrapped here.
set(_description_lines "")
set(_line "")
string(REPLACE " " ";" _words "${TESSEL_DESCRIPTION}")
foreach(_word IN LISTS _words)
  string(LENGTH "${_line} ${_word}" _length)
  if(_line STREQUAL "")
    set(_line "${_word}")
  elseif(_length GREATER 79)
    string(APPEND _description_lines "${_line}\n")
    set(_line "${_word}")
  else()
    string(APPEND _line " ${_word}")
  endif()
endforeach()
set(CPACK_PACKAGE_DESCRIPTION "${_description_lines}${_line}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# One package of the executable and the completions, with the Debian-only files of the `debian`
# component: the compressed manual page, the copyright file, the changelog and zsh's completion
# where Debian's zsh looks for it.
set(CPACK_COMPONENTS_ALL tessel debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completions are found by the shells without any package of their own.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
