# tarn_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable whose cases ctest lists one by one.
function(tarn_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tarn_warnings GTest::gtest GTest::gmock
                          GTest::gtest_main)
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
