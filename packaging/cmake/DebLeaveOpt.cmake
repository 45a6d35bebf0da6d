# CPack post-build script: takes the "./opt/" entry out of the data archive
# of every .deb just built.
#
# CPack lists every parent directory of the installed files, so the package
# would own /opt itself, and dpkg removes a directory that it owns and that
# no other package claims as soon as it is empty: purging the package on a
# machine whose /opt held nothing else would remove /opt. Without the entry
# the package owns /opt/velqor and below only; its preinst makes sure /opt
# exists before the files are unpacked.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(work ${CPACK_TOPLEVEL_DIRECTORY}/leave-opt)
    file(REMOVE_RECURSE ${work})
    file(MAKE_DIRECTORY ${work})
    execute_process(COMMAND ar x ${deb} WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ar t ${deb} OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" members "${members}")
    if(NOT members STREQUAL "debian-binary;control.tar.gz;data.tar.gz")
        message(FATAL_ERROR "${deb}: unexpected members ${members}")
    endif()
    # The archive is written again from its own entries, in their order,
    # without that one entry; owner, modes and times stay as CPack set them.
    file(MAKE_DIRECTORY ${work}/tree)
    execute_process(COMMAND tar -xpzf ../data.tar.gz WORKING_DIRECTORY ${work}/tree COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND tar -tzf data.tar.gz WORKING_DIRECTORY ${work} OUTPUT_VARIABLE entries
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "(^|\n)\\./opt/\n" "\\1" entries "${entries}")
    file(WRITE ${work}/entries "${entries}")
    execute_process(COMMAND tar -c --no-recursion --owner=root:0 --group=root:0 --format=gnu
                            -f ../data.tar -T ../entries
                    WORKING_DIRECTORY ${work}/tree COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND gzip -9 -n -f data.tar WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${deb})
    execute_process(COMMAND ar rcD ${deb} debian-binary control.tar.gz data.tar.gz
                    WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${work})
endforeach()
