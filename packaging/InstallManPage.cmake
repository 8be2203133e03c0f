# Run by the install rule in CMakeLists.txt, when the prefix is known: "cmake --install
# --prefix" and CPack (/usr) choose it only then. Configures the manual page with the folders
# of that prefix, compresses it without a time stamp (the same sources give the same file)
# and installs it.
#   TESKRA_MAN_TEMPLATE, TESKRA_MAN_WORK   the template, a build folder to write into
#   TESKRA_MAN_DATADIR, TESKRA_MAN_MANDIR  GNUInstallDirs' folders, relative to the prefix or not
#   TESKRA_RELEASE_DATE, PROJECT_VERSION_SHORT, GZIP_EXECUTABLE
foreach(kind DATADIR MANDIR)
    if(IS_ABSOLUTE "${TESKRA_MAN_${kind}}")
        set(full_${kind} "${TESKRA_MAN_${kind}}")
    else()
        set(full_${kind} "${CMAKE_INSTALL_PREFIX}/${TESKRA_MAN_${kind}}")
    endif()
endforeach()
set(TESKRA_DATA_DIR "${full_DATADIR}/teskra-view")
set(TESKRA_DOC_DIR "${full_DATADIR}/doc/teskra-view")

# The places searched for the server package after the executable's own, as InstallPaths
# searches them: each once, also when the data folder is the user's or /usr/local's.
set(user_folder "~/.local/share/teskra-view")
set(local_folder "/usr/local/share/teskra-view")
set(places "${user_folder}")
if(NOT TESKRA_DATA_DIR STREQUAL local_folder)
    list(APPEND places "${local_folder}")
endif()
if(NOT TESKRA_DATA_DIR STREQUAL "$ENV{HOME}/.local/share/teskra-view")
    list(APPEND places "${TESKRA_DATA_DIR}")
endif()
set(TESKRA_SERVER_PLACES "")
foreach(place IN LISTS places)
    if(TESKRA_SERVER_PLACES)
        string(APPEND TESKRA_SERVER_PLACES "\n.TQ\n")
    endif()
    string(APPEND TESKRA_SERVER_PLACES ".I ${place}/TeskraViewServer.apk")
endforeach()

# A work folder per destination, so that installs into different places at once never share a
# file; removed once the page is installed.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(work "${TESKRA_MAN_WORK}/${destination}")
configure_file("${TESKRA_MAN_TEMPLATE}" "${work}/teskra-view.1" @ONLY)
execute_process(COMMAND "${GZIP_EXECUTABLE}" -9 -n -c "${work}/teskra-view.1"
    OUTPUT_FILE "${work}/teskra-view.1.gz" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress the manual page (${result})")
endif()
file(INSTALL DESTINATION "${full_MANDIR}/man1" TYPE FILE FILES "${work}/teskra-view.1.gz")
file(REMOVE_RECURSE "${work}")
