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
    # Through a file, so tabs and line feeds reach the parser as they are.
    set(file ${CMAKE_BINARY_DIR}/CMakeFiles/quenlar-report-url)
    file(WRITE ${file} "${address}")
    try_run(run_result compile_result
        SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/checkreporturl.cpp
        LINK_LIBRARIES CURL::libcurl
        COMPILE_OUTPUT_VARIABLE compile_output
        RUN_OUTPUT_VARIABLE verdict
        ARGS ${file})
    if(NOT compile_result)
        message(FATAL_ERROR "Could not build the report address check:\n${compile_output}")
    endif()
    if(NOT run_result EQUAL 0)
        message(FATAL_ERROR
            "QUENLAR_REPORT_URL is not an address libcurl can fetch (${verdict}); "
            "got \"${address}\"")
    endif()
endfunction()
