# The Debian package: `cpack -G DEB` in the build directory makes vorn_<version>_<arch>.deb with
# the programs in /usr/bin, the interpreter and the archiver stand-ins in /usr/libexec/vorn and
# the manual pages, exactly what `cmake --install` puts under a prefix.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VENDOR "vorn developers")
set(CPACK_PACKAGE_CONTACT "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put a logo text file into ZIP and ARJ archives as their comment")
# Debian shows the description in 80 columns: every line of it stays within 79.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Three full-screen text programs stamp archives with a logo: VORNALL every\n"
    "ZIP and ARJ archive of the current directory, VORNARK one ARJ archive,\n"
    "VORNPAK one ZIP archive. They paint a colour text layout of 80 columns and\n"
    "25 rows in a terminal of the xterm family, and bring their own small command\n"
    "interpreter and archiver stand-ins, which replace only the archive comment.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Everything a plain install puts in place, and what only the package carries.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};package_only;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(VORN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if("-static" IN_LIST VORN_LINK_RUNTIME)
  # Statically linked programs load no shared library: nothing to depend on.
elseif(VORN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
