# What `cmake --install` puts where, and the Debian package made from it
# with `cpack` (scripts/package.sh builds it the way a release is built).
include(GNUInstallDirs)

# The version lives in project(); the manual page and the changelog name it
# too, so a version change that forgets one of them stops here.
string(REPLACE "." "\\." morvik_version_pattern ${PROJECT_VERSION})
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/morvik.1 morvik_man_title REGEX "^\\.TH ")
if(NOT morvik_man_title MATCHES "\"morvik ${morvik_version_pattern}\"")
  message(FATAL_ERROR "docs/morvik.1: the .TH line must name \"morvik ${PROJECT_VERSION}\"")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog morvik_changelog_top LIMIT_COUNT 1)
if(NOT morvik_changelog_top MATCHES "^morvik \\(${morvik_version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog: the first entry must be version ${PROJECT_VERSION}")
endif()

# Manual page and changelog are installed compressed, without a name or time
# stamp in the gzip header so the same sources give the same bytes.
function(morvik_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${output} -P ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake
    VERBATIM)
endfunction()
morvik_gzip(${PROJECT_SOURCE_DIR}/docs/morvik.1 ${PROJECT_BINARY_DIR}/morvik.1.gz)
morvik_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_target(morvik_compressed_docs ALL
  DEPENDS ${PROJECT_BINARY_DIR}/morvik.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)

# Directories made by the installation are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS morvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack strips) also drops the compiler's notes, as
# Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/morvik\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${PROJECT_BINARY_DIR}/morvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/morvik.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME morvik)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/morvik.zsh-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _morvik)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The known shared primes the audit looks for, with their README and the
# licence they come under, where the program looks for them beside itself.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/known-primes DESTINATION ${CMAKE_INSTALL_DATADIR}/morvik)

set(MORVIK_DEB_MAINTAINER "morvik maintainers <maintainers@morvik.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
# The default install component alone: morvik-mpi, where it is built, is
# a package of its own (packaging/mpi-package.cmake).
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_PACKAGE_NAME morvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "create and maintain a user's RSA identity key")
set(CPACK_PACKAGE_DESCRIPTION
"morvik generates the RSA key pair with which a user authenticates. It asks
where to store the key and for a passphrase, typed without echo, writes the
private key file with its secret values encrypted under that passphrase, and
writes the public key as one line of text beside it. It also changes the
passphrase or the comment of an existing key file, prints its SHA-256
fingerprint, exports the public key as a line or as PEM and the private key
as passphrase-protected PKCS#8, and imports RSA keys from PEM files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MORVIK_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime dependencies are read from the binary by dpkg-shlibdeps, so every
# library it links shows up with the version it needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcrypto and libpwquality are not linked but opened when a command needs
# them (src/support/lazy_library.h), so dpkg-shlibdeps cannot see them: they
# are named here, at the oldest versions whose symbols files list every
# function the program looks up in them (3.0.0 and 1.1.0). CPack adds the
# scan's own list after them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0), libpwquality1 (>= 1.1.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
