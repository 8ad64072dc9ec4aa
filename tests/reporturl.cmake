# SPDX-License-Identifier: MIT
# Configures the project with the report address of row ROW and passes when the configure
# fails, naming the address and the reason. Run as
#   cmake -DROW=name -DSOURCE=dir -DBINARY=dir -P reporturl.cmake
string(ASCII 9 tab)
string(ASCII 10 newline)
# Each row: the address, then what the message must say (a regular expression). libcurl's own
# words for a bad path differ between versions ("Bad path", "Malformed input to a URL
# function"), so those rows ask only that it gave some.
set(curl_said "not an address libcurl can fetch")
set(plain "must be a plain http:// address with a host and a path")
set(rows
    port-too-big "http://127.0.0.1:99999/band/bnd.dat" "${curl_said} \\(Port number"
    port-not-a-number "http://127.0.0.1:8o/band/bnd.dat" "${curl_said} \\(Port number"
    tab-in-path "http://127.0.0.1/band/${tab}bnd.dat" "${curl_said} \\([A-Z]"
    line-feed-in-path "http://127.0.0.1/band/bnd.dat${newline}x" "${curl_said} \\([A-Z]"
    https "https://127.0.0.1/band/bnd.dat" "${plain}"
    user-and-password "http://user:pass@127.0.0.1/band/bnd.dat" "${plain}"
    space-in-path "http://127.0.0.1/band/bnd .dat" "${plain}"
    no-path "http://127.0.0.1" "${plain}")

list(FIND rows ${ROW} at)
if(at LESS 0)
    message(FATAL_ERROR "No row named ${ROW}")
endif()
math(EXPR at_address "${at} + 1")
math(EXPR at_expected "${at} + 2")
list(GET rows ${at_address} address)
list(GET rows ${at_expected} expected)

file(REMOVE_RECURSE ${BINARY})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DQUENLAR_REPORT_URL=${address}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${BINARY})
# CMake wraps long messages: join the lines back before looking.
string(REGEX REPLACE "\n  " " " joined "${output}")
if(result EQUAL 0)
    message(FATAL_ERROR "Configured with \"${address}\":\n${output}")
endif()
if(NOT joined MATCHES "${expected}")
    message(FATAL_ERROR "The message does not say \"${expected}\":\n${output}")
endif()
# The address may hold white space of its own, which the message may have wrapped or indented.
string(REGEX REPLACE "[ \t\n]+" "" bare_output "${output}")
string(REGEX REPLACE "[ \t\n]+" "" bare_address "${address}")
string(FIND "${bare_output}" "got\"${bare_address}\"" named)
if(named LESS 0)
    message(FATAL_ERROR "The message does not name \"${address}\":\n${output}")
endif()
