# Finds everything the build needs and says plainly which Debian package
# brings what is missing.
find_package(PkgConfig)
if(NOT PkgConfig_FOUND)
    message(FATAL_ERROR "pkg-config not found: install the Debian package pkg-config")
endif()

find_package(Qt5 5.14 COMPONENTS Core Gui Widgets Network Test)
if(NOT Qt5_FOUND)
    message(FATAL_ERROR "Qt 5 not found: install the Debian package qtbase5-dev")
endif()
find_package(Qt5X11Extras 5.14)
if(NOT Qt5X11Extras_FOUND)
    message(FATAL_ERROR "Qt 5 X11 Extras not found: install the Debian package libqt5x11extras5-dev")
endif()

pkg_check_modules(LIBAV IMPORTED_TARGET libavcodec libavformat libavutil libswscale)
if(NOT LIBAV_FOUND)
    message(FATAL_ERROR "FFmpeg not found: install the Debian packages libavcodec-dev libavformat-dev libavutil-dev libswscale-dev")
endif()

find_package(X11)
if(NOT X11_FOUND OR NOT X11_Xfixes_FOUND)
    message(FATAL_ERROR "X11/XFixes not found: install the Debian packages libx11-dev libxfixes-dev")
endif()

find_package(OpenSSL)
if(NOT OpenSSL_FOUND)
    message(FATAL_ERROR "OpenSSL not found: install the Debian package libssl-dev")
endif()

find_program(ADB_EXECUTABLE adb)
if(NOT ADB_EXECUTABLE)
    message(FATAL_ERROR "adb not found: install the Debian package adb")
endif()

find_program(LRELEASE_EXECUTABLE NAMES lrelease lrelease-qt5 HINTS /usr/lib/qt5/bin)
if(NOT LRELEASE_EXECUTABLE)
    message(FATAL_ERROR "lrelease not found: install the Debian package qttools5-dev-tools")
endif()
