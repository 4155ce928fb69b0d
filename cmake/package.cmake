# The Debian package: `cpack -G DEB` in the build tree packs what `cmake --install` installs, under
# /usr, with the dependencies read off the executable's shared libraries.
set(TESSEL_PACKAGE_CONTACT "tessel maintainers <packages@tessel.invalid>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME tessel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSEL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "website icons from one logo")
set(CPACK_PACKAGE_DESCRIPTION "${TESSEL_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# One package of the executable, the manual page and the completions, with zsh's where Debian's zsh
# looks for it.
set(CPACK_COMPONENTS_ALL tessel zsh_debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completions are found by the shells without any package of their own.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
