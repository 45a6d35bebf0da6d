# Reads the model table of common/ModelInfo.h so that the PPD list, the udev
# rule and the maintainer scripts follow the one table the programs use.
#
# velqor_read_model_table(<header>) sets in the caller's scope:
#   VELQOR_MODEL_PPDS      PPD file names, in table order
#   VELQOR_MODEL_USB_IDS   "vvvv:pppp" (lower-case hex), in table order
#   VELQOR_USB_VENDOR_IDS  the distinct vendor IDs, lower-case hex
# Rows may name their IDs by the header's "constexpr int c_i... = 0x...;"
# constants or write them as hex literals. A row that cannot be read stops
# the configuration, so a changed header never yields a silently short list.
function(velqor_read_model_table header)
    file(READ ${header} text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})

    # Named constants.
    string(REGEX MATCHALL "constexpr int c_i[A-Za-z0-9_]+ = 0x[0-9A-Fa-f]+" consts "${text}")
    foreach(c IN LISTS consts)
        string(REGEX REPLACE "constexpr int (c_i[A-Za-z0-9_]+) = (0x[0-9A-Fa-f]+)" "\\1;\\2" pair "${c}")
        list(GET pair 0 name)
        list(GET pair 1 value)
        set(const_${name} ${value})
    endforeach()

    # Table rows: {"code", "name", "file.ppd", VID, PID}
    set(row_re "{\"[^\"]+\", \"[^\"]+\", \"([^\"]+)\", ([A-Za-z0-9_]+), ([A-Za-z0-9_]+)}")
    string(REGEX MATCHALL "${row_re}" rows "${text}")
    if(NOT rows)
        message(FATAL_ERROR "No model rows found in ${header}")
    endif()
    set(ppds)
    set(ids)
    set(vendors)
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "${row_re}" "\\1;\\2;\\3" fields "${row}")
        list(GET fields 0 ppd)
        set(hex)
        foreach(idx 1 2)
            list(GET fields ${idx} ref)
            if(ref MATCHES "^0x[0-9A-Fa-f]+$")
                set(value ${ref})
            elseif(DEFINED const_${ref})
                set(value ${const_${ref}})
            else()
                message(FATAL_ERROR "Cannot resolve USB ID ${ref} in ${header}")
            endif()
            math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
            string(SUBSTRING "${value}" 2 -1 digits)
            string(TOLOWER "${digits}" digits)
            string(LENGTH "${digits}" n)
            while(n LESS 4)
                string(PREPEND digits "0")
                math(EXPR n "${n} + 1")
            endwhile()
            list(APPEND hex ${digits})
        endforeach()
        list(GET hex 0 vid)
        list(GET hex 1 pid)
        list(APPEND ppds ${ppd})
        list(APPEND ids "${vid}:${pid}")
        list(APPEND vendors ${vid})
    endforeach()
    list(REMOVE_DUPLICATES vendors)
    set(VELQOR_MODEL_PPDS ${ppds} PARENT_SCOPE)
    set(VELQOR_MODEL_USB_IDS ${ids} PARENT_SCOPE)
    set(VELQOR_USB_VENDOR_IDS ${vendors} PARENT_SCOPE)
endfunction()
