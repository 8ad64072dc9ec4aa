# SPDX-License-Identifier: MIT
# Reads the built program back: the hardening asked of the compiler and linker must show in the
# binary itself. Run as:
#   cmake -DREADELF=… -DBINARY=… -DFORTIFIED=ON|OFF [-DBUILD=…] -P hardening.cmake
# FORTIFIED says whether the binary makes libc calls that fortify can check. With BUILD, that
# build is installed into a scratch folder first and BINARY is a path under its prefix: the
# program as installed, which must also carry no RPATH or RUNPATH.
if(BUILD)
    set(stage ${BUILD}/hardening-stage)
    file(REMOVE_RECURSE ${stage})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
            ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr
        OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cmake --install ${BUILD} failed")
    endif()
    set(BINARY ${stage}/usr/${BINARY})
endif()

# Each row: what readelf is asked, what its answer must match, and what it means when it doesn't.
set(rows
    --file-header "Type: +DYN" "not a position-independent executable (ELF type is not DYN)"
    --dynamic "\\(FLAGS_1\\)[^\n]* PIE" "not marked PIE"
    --program-headers "GNU_RELRO" "no GNU_RELRO segment (-z relro)"
    --dynamic "\\(FLAGS\\)[^\n]*BIND_NOW" "symbols not bound at start-up (-z now)"
    --dynamic "\\(FLAGS_1\\)[^\n]* NOW" "symbols not bound at start-up (-z now)"
    --dyn-syms " __stack_chk_fail@" "no stack protector (no call of __stack_chk_fail)")
if(FORTIFIED)
    list(APPEND rows --dyn-syms " __[a-z0-9_]+_chk@" "no fortified library calls (no __*_chk)")
endif()

set(failures)
list(LENGTH rows length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET rows ${i} option)
    list(GET rows ${j} pattern)
    list(GET rows ${k} meaning)
    execute_process(COMMAND ${READELF} --wide ${option} ${BINARY}
        OUTPUT_VARIABLE out RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "readelf ${option} ${BINARY} failed")
    endif()
    if(NOT out MATCHES "${pattern}")
        list(APPEND failures "${meaning}")
    endif()
    if(option STREQUAL "--dyn-syms")
        set(symbols "${out}")
    endif()
endforeach()
# An installed program that searches paths of its own ($ORIGIN, the build tree) can be made to
# load a library from there.
if(BUILD)
    execute_process(COMMAND ${READELF} --wide --dynamic ${BINARY} OUTPUT_VARIABLE out)
    string(REGEX MATCH "\\((RPATH|RUNPATH)\\)[^\n]*" runpath "${out}")
    if(runpath)
        list(APPEND failures "a library search path of its own: ${runpath}")
    endif()
endif()
if(failures)
    list(REMOVE_DUPLICATES failures)
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "${BINARY} lacks hardening:\n  ${failures}")
endif()

string(REGEX MATCHALL " __[a-z0-9_]+_chk@" fortified "${symbols}")
string(REGEX REPLACE " (__[a-z0-9_]+_chk)@" "\\1" fortified "${fortified}")
list(JOIN fortified ", " fortified)
if(NOT fortified)
    set(fortified none)
endif()
set(runpath)
if(BUILD)
    set(runpath ", no RUNPATH")
endif()
message(STATUS
    "${BINARY}: PIE, RELRO, BIND_NOW, stack protector${runpath}; fortified calls: ${fortified}")
