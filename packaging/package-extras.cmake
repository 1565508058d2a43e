# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on each package's staged tree, after
# the files are installed there and before the package is made:
#   - usr/share/doc/<package>/changelog.gz, the changelog with the version and
#     maintainer this package carries (gzip -9n, as Debian wants);
#   - the programs lose the .comment and .note sections that a plain strip
#     leaves, as Debian's own packaging does;
#   - SOURCE_DATE_EPOCH, unless already set, becomes the changelog entry's
#     date: cpack's DEB generator reads it when it writes the archives, and
#     uses it for every time stamp in the package.

if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
    message(FATAL_ERROR "no maintainer: configure with -DTARNWICK_PACKAGE_MAINTAINER='Name <address>' "
                        "or give -D CPACK_DEBIAN_PACKAGE_MAINTAINER=... to cpack")
endif()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CPACK_TARNWICK_SOURCE_DATE_EPOCH STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TARNWICK_SOURCE_DATE_EPOCH}")
endif()

find_program(GZIP gzip REQUIRED)
find_program(STRIP_PROGRAM strip REQUIRED)
set(TARNWICK_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
set(TARNWICK_PACKAGE_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" upper)
    set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
    if(NOT IS_DIRECTORY "${root}")
        message(FATAL_ERROR "package-extras: no staged tree for ${component} at ${root}")
    endif()

    set(doc "${root}/${CPACK_TARNWICK_DOC_DIR}/${package}")
    file(MAKE_DIRECTORY "${doc}")
    configure_file("${CPACK_TARNWICK_CHANGELOG_TEMPLATE}" "${doc}/changelog" @ONLY)
    execute_process(COMMAND "${GZIP}" -9 -n -f changelog WORKING_DIRECTORY "${doc}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "package-extras: gzip of ${doc}/changelog failed")
    endif()

    file(GLOB programs "${root}/${CPACK_TARNWICK_BIN_DIR}/*")
    foreach(program IN LISTS programs)
        execute_process(COMMAND "${STRIP_PROGRAM}" --remove-section=.comment
                                --remove-section=.note "${program}"
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "package-extras: strip of ${program} failed")
        endif()
    endforeach()
endforeach()
