# The Debian package (`make package`, or `cpack -G DEB` in the build folder): both executables in
# /usr/bin, the data folder and the self-check fixtures in /usr/share/corvalen, the desktop entry,
# the icon, the AppStream metadata, the manual pages, the copyright file and the changelog.
# Dependencies come from the binaries.

# The version is written once, in core/version.h.
file(STRINGS ${PROJECT_SOURCE_DIR}/core/version.h _version_line REGEX "VERSION = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" CORVALEN_VERSION "${_version_line}")
if(NOT CORVALEN_VERSION)
  message(FATAL_ERROR "core/version.h does not state the program version")
endif()

set(CORVALEN_APP_ID org.corvalen.Corvalen)
set(_packaging ${PROJECT_SOURCE_DIR}/packaging)

# The executables and the data folder have their install rules beside their targets
# (CMakeLists.txt, cmake/data_folder.cmake); the self-check fixtures are installed only.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/acceptance/
        DESTINATION share/corvalen/samples/acceptance)
install(FILES ${_packaging}/${CORVALEN_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${_packaging}/${CORVALEN_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${_packaging}/${CORVALEN_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# Manual pages are installed compressed, as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_manuals)
foreach(_page corvalen.1 corvalen-cli.1)
  set(_compressed ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_page}.gz)
  add_custom_command(OUTPUT ${_compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND sh -c "${GZIP_PROGRAM} -9n -c '${_packaging}/${_page}' > '${_compressed}'"
    DEPENDS ${_packaging}/${_page}
    VERBATIM)
  list(APPEND _manuals ${_compressed})
endforeach()
add_custom_target(corvalen_manuals ALL DEPENDS ${_manuals})
install(FILES ${_manuals} DESTINATION share/man/man1)

# The copyright file (machine-readable) and the changelog, compressed the same reproducible way.
set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND sh -c "${GZIP_PROGRAM} -9n -c '${_packaging}/changelog' > '${_changelog}'"
  DEPENDS ${_packaging}/changelog
  VERBATIM)
add_custom_target(corvalen_changelog ALL DEPENDS ${_changelog})
install(FILES ${_packaging}/copyright ${_changelog} DESTINATION share/doc/corvalen)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_VERSION ${CORVALEN_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvalen maintainers")
set(CPACK_PACKAGE_CONTACT "Corvalen maintainers <maintainers@corvalen.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Local Limitations on Subcontracting and OCC workforce reports")
# The summary is the first line of the package description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Corvalen prepares, month by month and entirely on this computer, the
calculation behind the federal Limitations on Subcontracting clause (FAR
52.219-14, October 2022) for one contract or order, from explicit contract
facts, government receipts and payroll and subcontractor-payment exports (CSV
or XLSX). Every calculation is archived with its exact inputs and can be
replayed; report packages carry a checksum manifest and are verified offline.
Workspaces can be protected with a passphrase and backed up into encrypted
files.

Beside it, Corvalen prepares the OCC monthly workforce report with an hour
reconciliation and an unsigned Word draft. The package holds the desktop
program, corvalen, and the command-line tool, corvalen-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's text falls back to Open Sans where Segoe UI is not installed; the printable summary
# is set in Liberation Sans (fontconfig substitutes another font where it is missing).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-open-sans, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Only the program's own files: nothing of the test or benchmark targets is installed.
include(CPack)
