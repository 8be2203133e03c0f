# The Debian package: "cpack -G DEB" in the build folder, or scripts/package.
set(CPACK_PACKAGE_NAME teskra-view)
set(CPACK_PACKAGE_VENDOR Teskra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_CONTACT "Teskra <support@teskra.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show and operate Teskra smart glasses from the computer")
# The extended description, one line per line of the control file.
set(CPACK_PACKAGE_DESCRIPTION [=[
Teskra View shows the live screen of Android-based Teskra smart glasses on
the computer and lets the user operate them with mouse and keyboard. It
reaches the glasses through adb, over USB or over the local network, and can
show several units at once, each in its own window.
.
It takes screenshots, records the stream to MP4 without re-encoding, copies
dropped files to the glasses, installs dropped packages, exchanges the
clipboard and saves the glasses' log with details of the computer.
.
The device-side server package that it copies to the glasses,
TeskraViewServer.apk, is not part of this package: it comes from Teskra with
the glasses' software. Put it into ~/.local/share/teskra-view/ or, for every
user, /usr/local/share/teskra-view/.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program's debug symbols go into teskra-view-dbgsym_<version>_<arch>.ddeb, under
# /usr/lib/debug/.build-id/ where gdb finds them by the program's build ID. CPack strips the
# program itself while it splits them off (CPACK_STRIP_FILES would strip before, leaving
# nothing to split).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/MendDebugPackage.cmake)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.teskra.com/)
# The libraries' packages come from dpkg-shlibdeps; adb is run as a program, and the SVG
# image plugin and FFmpeg's libraries are loaded at run time, so none shows up there.
# FFmpeg's packages are named after the major versions built against.
set(ffmpeg_packages "")
foreach(library avutil avcodec avformat swscale)
    string(REGEX MATCH "^[0-9]+" major "${LIBAV_lib${library}_VERSION}")
    string(APPEND ffmpeg_packages ", lib${library}${major}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adb, libqt5svg5${ffmpeg_packages}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
