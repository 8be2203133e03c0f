# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS in Packaging.cmake).
# Mends the debug-symbol package (.ddeb) that CPack 3.25 makes, where lintian finds fault:
# its md5sums name each file by its path in CPack's staging folder instead of its path in
# the package, its .debug files are executable, and it has no documentation folder (the
# dbgsym packages that Debian's tools make link theirs to the main package's, on which they
# depend with the exact version).
find_program(DPKG_DEB_EXECUTABLE dpkg-deb)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.ddeb$")
        continue()
    endif()
    if(NOT DPKG_DEB_EXECUTABLE)
        message(FATAL_ERROR "dpkg-deb not found: install the Debian package dpkg")
    endif()
    set(root "${package}.mend")
    file(REMOVE_RECURSE "${root}")
    execute_process(COMMAND "${DPKG_DEB_EXECUTABLE}" --raw-extract "${package}" "${root}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
    endif()

    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*")
    set(md5sums "")
    foreach(file IN LISTS files)
        file(CHMOD "${root}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 "${root}/${file}" sum)
        string(APPEND md5sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
    file(MAKE_DIRECTORY "${root}/usr/share/doc")
    file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)

    execute_process(COMMAND "${DPKG_DEB_EXECUTABLE}" --root-owner-group --build "${root}" "${package}"
        OUTPUT_QUIET RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb could not pack ${package}")
    endif()
    file(REMOVE_RECURSE "${root}")
endforeach()
