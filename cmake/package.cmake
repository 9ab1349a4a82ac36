# The install tree's documents and pkg-config file, and the Debian packages
# that `cpack -G DEB` makes from the install rules in a built tree:
#   plenwick      the runner, the module, the minimal host's libraries, the
#                 example scripts and the documents (component runtime)
#   plenwick-dev  the host headers and velmor.pc, for building modules
#                 (component dev)
# Their dependencies come from dpkg-shlibdeps; the packages' files are
# stripped, and manual pages are compressed (cmake/deb_prebuild.cmake).

# The pkg-config file lies where Debian's pkg-config looks under the prefix,
# and names the prefix relative to itself, as the rest of the tree does.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(PLENWICK_PKGCONFIG_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
else()
  set(PLENWICK_PKGCONFIG_DIR lib/pkgconfig)
endif()
file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR /prefix/${PLENWICK_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/velmor.pc.in ${CMAKE_BINARY_DIR}/velmor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/velmor.pc DESTINATION ${PLENWICK_PKGCONFIG_DIR} COMPONENT dev)

# Each package's documents: the copyright and the changelog that Debian asks
# for, and with the runtime package the README.
set(deb_dir ${PROJECT_SOURCE_DIR}/packaging/deb)
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(STRINGS ${deb_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^plenwick \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/deb/changelog begins '${changelog_head}', "
    "not with an entry for version ${PROJECT_VERSION}")
endif()
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -n -9 -c ${deb_dir}/changelog > ${changelog_gz}
  DEPENDS ${deb_dir}/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(plenwick_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${deb_dir}/copyright ${changelog_gz} DESTINATION share/doc/plenwick
  COMPONENT runtime)
install(FILES ${deb_dir}/copyright ${changelog_gz} DESTINATION share/doc/plenwick-dev
  COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/plenwick COMPONENT runtime)

set(CPACK_PACKAGE_NAME plenwick)
set(CPACK_PACKAGE_VENDOR "plenwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "plenwick maintainers <maintainers@plenwick.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME plenwick)
# The runner loads the JACK library for a run that plays or records
# (runner/live/jack_library.h), so dpkg-shlibdeps does not see it: its
# package as the library's shlibs file names it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libjack-jackd2-0 (>= 1.9.10+20150825) | libjack-0.125")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"scripts that read and write an audio host's sample buffers
plenwick is an extension module for the Velmor audio host that gives the
host's JavaScript a class, Buffer, through which a script reads and writes
the host's named sample buffers, asks their size, and sends them messages.
.
This package holds the module, a minimal host (libVelmorAPI, libVelmorAudio,
libVelmorAudioFile), velmor-run, a command-line host that runs such scripts
against buffers loaded from audio files or made on the command line, and the
example scripts in /usr/share/plenwick/examples.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME plenwick-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "plenwick (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"Velmor host API headers for building modules
The C declarations of the Velmor host operations that a module calls
(velmor_api.h, velmor_audio.h) and a pkg-config file, velmor, that gives the
flags for compiling a module against them and linking it with the minimal
host's libraries from the plenwick package.")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_prebuild.cmake)
include(CPack)
