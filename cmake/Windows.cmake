# The cross-built Windows tree's dependencies (toolchain: mingw-w64-x86_64.cmake).
#
# Debian's MinGW packages give zlib and libgcrypt, linked statically. The
# header-only libraries come from the machine's own headers, copied into the
# tree (the Linux include directory itself must not be on the Windows search
# path); Boost's (Asio, Beast) go to tarn::asio alone (Asio.cmake). ICU is Windows' own
# icu.dll (its C API); the tests under Wine use a stand-in built by
# windows/build-icu.sh.

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(tarn_hdr "${CMAKE_BINARY_DIR}/linux-headers")
foreach(h nlohmann toml++)
    if(NOT EXISTS "${tarn_hdr}/${h}")
        file(COPY "/usr/include/${h}" DESTINATION "${tarn_hdr}")
    endif()
endforeach()
# Asio comes only through tarn::asio; a tree configured before that keeps a
# copy of the standalone Asio here or beside it, which would stand in front
# of the gate.
file(REMOVE_RECURSE "${tarn_hdr}/asio" "${tarn_hdr}/asio.hpp" "${CMAKE_BINARY_DIR}/asio-headers")
include_directories(SYSTEM "${tarn_hdr}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)

# libgcrypt and libgpg-error, static.
find_library(TARN_GCRYPT libgcrypt.a REQUIRED)
find_library(TARN_GPG_ERROR libgpg-error.a REQUIRED)
add_library(tarn_gcrypt INTERFACE)
target_link_libraries(tarn_gcrypt INTERFACE ${TARN_GCRYPT} ${TARN_GPG_ERROR} ws2_32)

# ICU: headers and the stand-in icu.dll from the cache; the import library
# names exactly the functions icu.def lists, so nothing else can be used.
set(TARN_ICU_CACHE "${CMAKE_BINARY_DIR}/icu" CACHE PATH "Cross-built ICU for the Wine tests")
execute_process(COMMAND "${CMAKE_SOURCE_DIR}/cmake/windows/build-icu.sh" "${TARN_ICU_CACHE}"
                RESULT_VARIABLE icu_rc)
if(NOT icu_rc EQUAL 0)
    message(FATAL_ERROR "Building ICU for the Windows tests failed (${icu_rc})")
endif()
set(icu_def "${CMAKE_SOURCE_DIR}/cmake/windows/icu.def")
set(icu_implib "${CMAKE_BINARY_DIR}/libicu.dll.a")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${icu_def}")
execute_process(COMMAND ${TARN_MINGW}-dlltool -d "${icu_def}" -l "${icu_implib}"
                RESULT_VARIABLE implib_rc)
if(NOT implib_rc EQUAL 0)
    message(FATAL_ERROR "dlltool failed for ${icu_def}")
endif()
# Under the names find_package(ICU) gives on Linux.
foreach(component uc i18n)
    add_library(ICU::${component} INTERFACE IMPORTED)
    set_target_properties(ICU::${component} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${TARN_ICU_CACHE}/prefix/include"
        INTERFACE_COMPILE_DEFINITIONS "U_DISABLE_RENAMING=1;U_SHOW_CPLUSPLUS_API=0"
        INTERFACE_LINK_LIBRARIES "${icu_implib}")
endforeach()

# Every program in one directory, with the DLLs it needs beside it (as
# installed).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
file(MAKE_DIRECTORY "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
configure_file("${TARN_ICU_CACHE}/icu.dll" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/icu.dll" COPYONLY)

# The install tree and the installer (packaging/windows), at the end of the
# configuration when every target exists. The install tree holds the desktop
# program when it is built; until then the loopback host stands in for it.
# Nothing else is shipped: the C++ runtime is static, zlib and libgcrypt are
# linked in, and icu.dll is Windows' own (make-installer.sh refuses a program
# that imports any other DLL not in the tree).
function(tarn_windows_package)
    if(TARGET tarn-afk-client)
        set(program tarn-afk-client)
    elseif(TARGET tarn-host)
        set(program tarn-host)
    else()
        return()
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION .)
    foreach(key app_name id)
        file(STRINGS "${TARN_BRAND_FILE}" line REGEX "^${key} *= *\"")
        string(REGEX REPLACE "^${key} *= *\"([^\"]*)\".*" "\\1" brand_${key} "${line}")
    endforeach()
    get_filename_component(brand_dir "${TARN_BRAND_FILE}" DIRECTORY)
    set(pack "${CMAKE_SOURCE_DIR}/packaging/windows")
    set(stage "${CMAKE_BINARY_DIR}/install")
    set(setup "${CMAKE_BINARY_DIR}/installer/${brand_app_name}-${PROJECT_VERSION}-setup.exe")
    add_custom_command(
        OUTPUT "${setup}"
        COMMAND ${CMAKE_COMMAND} -E rm -rf "${stage}"
        COMMAND ${CMAKE_COMMAND} --install "${CMAKE_BINARY_DIR}" --prefix "${stage}" --strip
        COMMAND "${pack}/make-installer.sh" --stage "${stage}" --brand "${TARN_BRAND_FILE}"
            --program ${program}.exe --version ${PROJECT_VERSION}
            --out "${CMAKE_BINARY_DIR}/installer" > /dev/null
        DEPENDS ${program} "${pack}/installer.nsi" "${pack}/make-installer.sh"
            "${pack}/make-ico.py" "${TARN_BRAND_FILE}" "${brand_dir}/icons/32x32.png"
            "${brand_dir}/icons/128x128.png" "${brand_dir}/icons/128x128@2x.png"
        COMMENT "Windows installer: ${brand_app_name}-${PROJECT_VERSION}-setup.exe"
        VERBATIM)
    add_custom_target(installer ALL DEPENDS "${setup}")
    set(TARN_WINDOWS_SETUP "${setup}" CACHE INTERNAL "")
    if(TARN_TESTS)
        # Installs into the tree's Wine prefix and uninstalls again.
        add_test(NAME windows.installer
                 COMMAND "${CMAKE_SOURCE_DIR}/tests/windows/installer_test.sh" "${setup}"
                         "${stage}" "${brand_app_name}" "${brand_id}")
        set_tests_properties(windows.installer PROPERTIES TIMEOUT 180)
        # release-windows.sh: Authenticode, the signed installer, the portable
        # .zip, the manifest entry and the winget manifest.
        add_test(NAME windows.release
                 COMMAND "${CMAKE_SOURCE_DIR}/tests/windows/release_test.sh" "${setup}"
                         "${stage}")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL tarn_windows_package)
