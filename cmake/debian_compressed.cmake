# Installs the Debian package's compressed files: the manual page and the changelog. Run at install
# time of the `debian` component (that is, by cpack), with these set:
#   TESSEL_VERSION            the version the package gets
#   TESSEL_CHANGELOG          the committed changelog, newest entry first
#   TESSEL_MANUAL_PAGE        the manual page the build wrote
#   TESSEL_COMPRESSED_DIR     a folder of the build tree for the compressed copies
#   TESSEL_MAN1_DIR, TESSEL_DOC_DIR   where they go, relative to the prefix
#
# gzip -9n leaves out the name and the time, so the same sources give the same bytes; the changelog
# carries its own dates, so nothing here depends on when the package was built.

file(STRINGS "${TESSEL_CHANGELOG}" _newest LIMIT_COUNT 1)
if(NOT _newest MATCHES "^tessel \\(([^)]*)\\) ")
  message(FATAL_ERROR "${TESSEL_CHANGELOG} does not begin with an entry \"tessel (VERSION) ...\"")
endif()
# A package whose changelog tells of another version would tell its users the wrong story.
if(NOT CMAKE_MATCH_1 STREQUAL TESSEL_VERSION)
  message(FATAL_ERROR "The newest entry of ${TESSEL_CHANGELOG} is version ${CMAKE_MATCH_1}, but the package is "
                      "version ${TESSEL_VERSION}: add an entry for ${TESSEL_VERSION} at its top")
endif()

find_program(_gzip gzip REQUIRED)
file(MAKE_DIRECTORY "${TESSEL_COMPRESSED_DIR}")
function(_compress source target)
  execute_process(COMMAND "${_gzip}" -9 -n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()
_compress("${TESSEL_MANUAL_PAGE}" "${TESSEL_COMPRESSED_DIR}/tessel.1.gz")
# A native package's changelog is changelog.gz; changelog.Debian.gz is for a package of someone
# else's release.
_compress("${TESSEL_CHANGELOG}" "${TESSEL_COMPRESSED_DIR}/changelog.gz")

file(INSTALL "${TESSEL_COMPRESSED_DIR}/tessel.1.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${TESSEL_MAN1_DIR}")
file(INSTALL "${TESSEL_COMPRESSED_DIR}/changelog.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${TESSEL_DOC_DIR}")
