# SPDX-License-Identifier: Apache-2.0
# Debian packages of the install components (cmake/install.cmake), made by
# `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# (a cross-build also with -DCMAKE_INSTALL_LIBDIR=lib/<triplet>; the armhf
# preset sets both). Names follow the shared objects' SONAMEs:
#
#   libecpki1                 libecpki.so.1
#   libecpki-ext1             libecpki_ext.so.1
#   libecpki-softdevice1      libecpki_softdevice.so.1
#   libecpki-dev              headers, static libraries, .pc files, CMake package
#   libecpki-softdevice-dev   the software device's development files
#   ecpki                     the command-line tool (when cli/ is built)
#
# Dependencies on system libraries come from dpkg-shlibdeps; those between
# these packages are stated here. Each library package carries a shlibs
# file, so that programs packaged against it depend on it (>= this version).
# Each package carries the licence as usr/share/doc/<package>/copyright.

set(ECPKI_DEB_MAINTAINER "ecpki maintainers <maintainers@ecpki.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")
set(ECPKI_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")

# The Debian architecture of what is built: from the target triplet when
# cross-building, else the host's.
set(ECPKI_DEB_ARCH "")
find_program(ECPKI_DPKG_ARCHITECTURE dpkg-architecture)
find_program(ECPKI_DPKG dpkg)
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND ECPKI_DPKG_ARCHITECTURE)
  execute_process(COMMAND ${ECPKI_DPKG_ARCHITECTURE} -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE ECPKI_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
elseif(ECPKI_DPKG)
  execute_process(COMMAND ${ECPKI_DPKG} --print-architecture
    OUTPUT_VARIABLE ECPKI_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(CPACK_PACKAGE_NAME ecpki)
set(CPACK_PACKAGE_VENDOR "The ecpki authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
# The install scripts see the real prefix (/usr), so the .pc files name it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ECPKI_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ECPKI_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(ECPKI_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ECPKI_DEB_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the build tree; the dependencies on them
# are the explicit ones below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/ext ${PROJECT_BINARY_DIR}/device)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps looks for a cross-build's libraries in the target's
# multiarch directories.
if(CMAKE_CROSSCOMPILING AND ECPKI_DEB_ARCH)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/cpack-project.cmake
    CONTENT "set(ENV{DEB_HOST_ARCH} ${ECPKI_DEB_ARCH})\n")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/cpack-project.cmake)
endif()

set(ECPKI_DEB_COMPONENTS runtime ext dev)
if(TARGET ecpki_softdevice)
  list(APPEND ECPKI_DEB_COMPONENTS softdevice softdevice_dev)
endif()
if(TARGET ecpki_cli)
  list(APPEND ECPKI_DEB_COMPONENTS tool)
endif()
set(CPACK_COMPONENTS_ALL ${ECPKI_DEB_COMPONENTS})

set(v ${PROJECT_VERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libecpki1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Elliptic-curve PKI library for embedded Linux
ecpki builds, reads and checks X.509 certificates with SM2 and ECC-192
keys, EC private keys, password-protected PKCS#12 files and PEM files,
behind a flat C interface. All elliptic-curve arithmetic is left to a
crypto device the program links (see libecpki-softdevice1).")

set(CPACK_DEBIAN_EXT_PACKAGE_NAME libecpki-ext1)
set(CPACK_DEBIAN_EXT_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_EXT_PACKAGE_DEPENDS "libecpki1 (>= ${v})")
set(CPACK_COMPONENT_EXT_DESCRIPTION "Companion library of ecpki
RFC 5280 names and extensions, validity times, PEM reading, a full check
of a certificate against its issuer, and texts for results, on the
ecpki core.")

set(CPACK_DEBIAN_SOFTDEVICE_PACKAGE_NAME libecpki-softdevice1)
set(CPACK_DEBIAN_SOFTDEVICE_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_SOFTDEVICE_DESCRIPTION "Software crypto device for ecpki
The five crypto-device calls of ecpki (sessions, SM2 and ECDSA signing and
verification, key pairs) on OpenSSL libcrypto, for hosts without a
hardware device.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libecpki-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime ext)
set(CPACK_COMPONENT_DEV_DESCRIPTION "Development files of ecpki and its companion library
Headers (ecpki/ecpki.h, ecpki/ecpki_ext.h and the crypto-device interface
ecpki/ecpki_device.h), static libraries, pkg-config files (ecpki,
ecpki-ext) and the CMake package (find_package(ecpki)).")

set(CPACK_DEBIAN_SOFTDEVICE_DEV_PACKAGE_NAME libecpki-softdevice-dev)
set(CPACK_DEBIAN_SOFTDEVICE_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_SOFTDEVICE_DEV_DEPENDS softdevice dev)
set(CPACK_DEBIAN_SOFTDEVICE_DEV_PACKAGE_DEPENDS "libssl-dev (>= 3.0)")
set(CPACK_COMPONENT_SOFTDEVICE_DEV_DESCRIPTION "Development files of the ecpki software crypto device
The static library, the pkg-config file (ecpki-softdevice) and the CMake
targets ecpki::softdevice and ecpki::softdevice_static.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ecpki)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS
  "libecpki1 (>= ${v}), libecpki-ext1 (>= ${v}), libecpki-softdevice1 (>= ${v})")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "Command-line tool for ecpki certificates, keys and PKCS#12 files
ecpki makes keys and CAs, issues and verifies certificates, keeps each
CA's record of what it issued and revoked (SQLite, or PostgreSQL for
several stations), packs and unpacks PKCS#12 files and converts between
PEM and DER, over the ecpki libraries and the software crypto device.")
unset(v)

# The licence of each package, where Debian keeps it. Installed only with
# its component (CPack installs each one), never by a plain install.
foreach(component IN LISTS ECPKI_DEB_COMPONENTS)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
