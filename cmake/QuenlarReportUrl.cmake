# SPDX-License-Identifier: MIT
# quenlar_check_report_url(address): stops the configure unless address is one the program can
# fetch. The pattern gives the clear reasons (scheme, user name, spaces, path); libcurl's own
# parser, which every fetch goes through, then judges the rest (ports, control characters),
# so an address it would refuse never becomes a program that reads "Loading" for good.
function(quenlar_check_report_url address)
    if(NOT address MATCHES "^http://[^/?#@ \"\\\\]+/[^ \"\\\\]*$")
        message(FATAL_ERROR
            "QUENLAR_REPORT_URL must be a plain http:// address with a host and a path, "
            "such as http://192.168.1.1/band/bnd.dat; got \"${address}\"")
    endif()
    # The parser's verdict comes from running a program built for the target, which a cross
    # build can do only through an emulator; left to try_run, it would ask for the answer in
    # the cache and read its absence as a rejection.
    if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
        message(STATUS "QUENLAR_REPORT_URL not checked with libcurl's parser: a cross build "
            "cannot run the check without CMAKE_CROSSCOMPILING_EMULATOR")
        return()
    endif()
    # Through a file, so tabs and line feeds reach the parser as they are.
    set(file ${CMAKE_BINARY_DIR}/CMakeFiles/quenlar-report-url)
    file(WRITE ${file} "${address}")
    # Nothing cached: the verdict is this address's alone, and a new one is judged anew. Build
    # trees made before kept it under these names.
    unset(run_result CACHE)
    unset(compile_result CACHE)
    try_run(QUENLAR_REPORT_URL_RUN QUENLAR_REPORT_URL_COMPILE
        SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/checkreporturl.cpp
        NO_CACHE
        LINK_LIBRARIES CURL::libcurl
        COMPILE_OUTPUT_VARIABLE compile_output
        RUN_OUTPUT_VARIABLE verdict
        ARGS ${file})
    if(NOT QUENLAR_REPORT_URL_COMPILE)
        message(FATAL_ERROR "Could not build the report address check:\n${compile_output}")
    endif()
    if(QUENLAR_REPORT_URL_RUN STREQUAL "FAILED_TO_RUN")
        message(WARNING "QUENLAR_REPORT_URL not checked with libcurl's parser: the check was "
            "built but could not run")
        return()
    endif()
    if(NOT QUENLAR_REPORT_URL_RUN EQUAL 0)
        message(FATAL_ERROR
            "QUENLAR_REPORT_URL is not an address libcurl can fetch (${verdict}); "
            "got \"${address}\"")
    endif()
endfunction()
