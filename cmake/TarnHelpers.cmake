# tarn_add_test(<name> SOURCES <files...> LIBS <targets...> [LAUNCHER <command...>])
# One GoogleTest executable whose cases ctest lists one by one. LAUNCHER runs
# each case (and the listing) as `<command...> [emulator] <program> <args>`.
function(tarn_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LAUNCHER" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tarn_warnings GTest::gtest GTest::gmock
                          GTest::gtest_main)
    if(T_LAUNCHER)
        # Read by gtest_discover_tests, so set before it.
        set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                     ${T_LAUNCHER} ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endfunction()

# tarn_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
function(tarn_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS} tarn_warnings)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# tarn_program_path(<var> <target>): how a test starts <target> as a child
# process: the program itself, or, in a tree cross-built for another Linux
# architecture, a wrapper that starts it under the tree's emulator (qemu-user;
# the build machine runs no foreign binaries by itself).
function(tarn_program_path var target)
    if(CMAKE_CROSSCOMPILING AND NOT WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(wrapper "${CMAKE_BINARY_DIR}/emulated/${target}")
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
        file(GENERATE OUTPUT "${wrapper}"
             CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
        set(${var} "${wrapper}" PARENT_SCOPE)
    else()
        set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    endif()
endfunction()
