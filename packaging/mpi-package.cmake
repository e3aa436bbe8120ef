# The Debian package morvik-mpi: the program morvik-mpi alone (the MPI
# install component), its manual page and the package's documents. A
# second CPack configuration, CPackConfigMpi.cmake, so the main package
# keeps no MPI dependency; scripts/package.sh runs both.
morvik_gzip(${PROJECT_SOURCE_DIR}/docs/morvik-mpi.1 ${PROJECT_BINARY_DIR}/morvik-mpi.1.gz)
add_custom_target(morvik_mpi_compressed_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/morvik-mpi.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/morvik-mpi.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT mpi)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morvik-mpi COMPONENT mpi)

set(MORVIK_MPI_CPACK "
set(CPACK_GENERATOR DEB)
set(CPACK_CMAKE_GENERATOR \"${CMAKE_GENERATOR}\")
set(CPACK_PACKAGE_FILE_NAME morvik-mpi-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME})
set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};mpi;/\")
set(CPACK_PACKAGE_DIRECTORY \"${PROJECT_BINARY_DIR}\")
set(CPACK_PACKAGE_NAME morvik-mpi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"audit RSA moduli for shared primes across an MPI cluster\")
set(CPACK_PACKAGE_DESCRIPTION \"morvik-mpi runs morvik's audit of a fleet of RSA moduli (shared primes,
duplicates, the per-key checks) over the processes of an MPI run, each
reading its own part of the input files, with the same findings as one
process.\")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER \"${MORVIK_DEB_MAINTAINER}\")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# mpirun starts it; the lists of known primes come with morvik.
set(CPACK_DEBIAN_PACKAGE_DEPENDS \"openmpi-bin, morvik (= ${PROJECT_VERSION})\")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
")
file(WRITE ${PROJECT_BINARY_DIR}/CPackConfigMpi.cmake "${MORVIK_MPI_CPACK}")
