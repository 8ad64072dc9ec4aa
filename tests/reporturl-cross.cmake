# SPDX-License-Identifier: MIT
# A cross build, which cannot run libcurl's check of the report address, configures with a good
# address and says that the check was skipped; neither it nor the build of CACHE leaves the
# check's results in the cache under names of their own. Run as
#   cmake -DSOURCE=dir -DBINARY=dir -DCACHE=file -P reporturl-cross.cmake
set(address "http://127.0.0.1:9/band/bnd.dat")
file(REMOVE_RECURSE ${BINARY})
# The same compiler, told the target is another Linux: enough to be a cross build.
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DCMAKE_SYSTEM_NAME=Linux
        -DQUENLAR_REPORT_URL=${address} -DBUILD_TESTING=OFF
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    file(REMOVE_RECURSE ${BINARY})
    message(FATAL_ERROR "A cross build refused \"${address}\":\n${output}")
endif()
string(REGEX REPLACE "\n  " " " joined "${output}")
if(NOT joined MATCHES "QUENLAR_REPORT_URL not checked with libcurl's parser: a cross build")
    file(REMOVE_RECURSE ${BINARY})
    message(FATAL_ERROR "The cross build does not say the check was skipped:\n${output}")
endif()

# What try_run caches unless told otherwise: its two results, and the answers a cross build
# would ask for.
foreach(cache ${BINARY}/CMakeCache.txt ${CACHE})
    file(STRINGS ${cache} entries REGEX "^[^#/].*:")
    foreach(entry IN LISTS entries)
        if(entry MATCHES "^(run|compile)_result[:_]|__TRYRUN_OUTPUT|=PLEASE_FILL_OUT"
                OR (entry MATCHES "^[^:]*(RUN|COMPILE)_RESULT" AND NOT entry MATCHES "^QUENLAR_"))
            list(APPEND unprefixed "${entry}")
        endif()
    endforeach()
    if(unprefixed)
        list(JOIN unprefixed "\n  " listed)
        file(REMOVE_RECURSE ${BINARY})
        message(FATAL_ERROR "${cache} holds entries of the address check:\n  ${listed}")
    endif()
endforeach()
file(REMOVE_RECURSE ${BINARY})
