# The interface page (ui/) built with npm and compiled into the static library
# tarn_ui_assets (header tarn/ui_assets.hpp).
#
# tarn_embed_ui() adds the library; it rebuilds the page whenever a file of
# ui/ that goes into it changes. This same file also runs as the build step
# (cmake -P): npm ci when node_modules is missing or older than the lock file,
# npm run build into the build tree, then one generated C++ source holding
# every file of the output, each with the gzip form the build wrote beside it
# (<file>.gz) when there is one.

if(CMAKE_SCRIPT_MODE_FILE)
    # ---- build step ---------------------------------------------------------
    cmake_minimum_required(VERSION 3.25)
    foreach(var UI_DIR DIST_DIR OUT NPM)
        if(NOT DEFINED ${var})
            message(FATAL_ERROR "EmbedUi: ${var} not set")
        endif()
    endforeach()

    set(lock "${UI_DIR}/package-lock.json")
    set(installed "${UI_DIR}/node_modules/.package-lock.json")
    if(NOT EXISTS "${installed}" OR "${lock}" IS_NEWER_THAN "${installed}")
        message(STATUS "npm ci in ${UI_DIR}")
        execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                        WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "npm ci failed (${rc})")
        endif()
    endif()

    execute_process(COMMAND "${NPM}" run build -- --outDir "${DIST_DIR}" --emptyOutDir
                    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "npm run build failed (${rc})")
    endif()

    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
    list(FILTER files EXCLUDE REGEX "\\.gz$")
    list(SORT files)
    if(NOT "index.html" IN_LIST files)
        message(FATAL_ERROR "EmbedUi: ${DIST_DIR} has no index.html")
    endif()

    # 32 bytes (64 hex digits) per line of the generated arrays.
    string(REPEAT "[0-9a-f]" 64 line_re)

    set(arrays "")
    set(table "")
    set(i 0)
    foreach(rel IN LISTS files)
        get_filename_component(ext "${rel}" LAST_EXT)
        string(TOLOWER "${ext}" ext)
        if(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
            set(mime "text/javascript")
        elseif(ext STREQUAL ".css")
            set(mime "text/css")
        elseif(ext STREQUAL ".html")
            set(mime "text/html")
        elseif(ext STREQUAL ".json" OR ext STREQUAL ".map")
            set(mime "application/json")
        elseif(ext STREQUAL ".svg")
            set(mime "image/svg+xml")
        elseif(ext STREQUAL ".png")
            set(mime "image/png")
        elseif(ext STREQUAL ".ico")
            set(mime "image/x-icon")
        elseif(ext STREQUAL ".webp")
            set(mime "image/webp")
        elseif(ext STREQUAL ".jpg" OR ext STREQUAL ".jpeg")
            set(mime "image/jpeg")
        elseif(ext STREQUAL ".woff2")
            set(mime "font/woff2")
        elseif(ext STREQUAL ".woff")
            set(mime "font/woff")
        elseif(ext STREQUAL ".txt")
            set(mime "text/plain")
        else()
            set(mime "application/octet-stream")
        endif()

        # One array per file and per gzip form: {bytes, gzip} of the entry.
        foreach(form "" ".gz")
            set(spans_${form} "{}")
            if(NOT EXISTS "${DIST_DIR}/${rel}${form}")
                continue()
            endif()
            file(READ "${DIST_DIR}/${rel}${form}" hex HEX)
            if(NOT hex STREQUAL "")
                string(REGEX REPLACE "(${line_re})" "\\1\n" hex "${hex}")
                string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
                string(APPEND arrays "constexpr unsigned char a${i}[] = {\n${hex}\n};\n")
                set(spans_${form} "{a${i}, sizeof a${i}}")
                math(EXPR i "${i} + 1")
            endif()
        endforeach()
        string(APPEND table "    {\"${rel}\", \"${mime}\", ${spans_}, ${spans_.gz}},\n")
    endforeach()
    list(LENGTH files count)

    string(CONCAT source
           "// Generated from the interface page's build output; do not edit.\n"
           "#include \"tarn/ui_assets.hpp\"\n\n"
           "namespace tarn::detail {\n"
           "namespace {\n" "${arrays}" "}  // namespace\n\n"
           "extern const UiAsset kUiAssets[] = {\n" "${table}" "};\n"
           "extern const std::size_t kUiAssetCount = ${count};\n\n"
           "}  // namespace tarn::detail\n")
    file(WRITE "${OUT}" "${source}")
    return()
endif()

# ---- configure time ---------------------------------------------------------

set(_TARN_EMBED_UI_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tarn_embed_ui)
    find_program(TARN_NPM npm REQUIRED)
    set(ui "${CMAKE_SOURCE_DIR}/ui")
    set(src "${CMAKE_SOURCE_DIR}/src/shell/assets")
    set(out "${CMAKE_BINARY_DIR}/ui")
    set(generated "${out}/ui_assets_data.cpp")
    set(stamp "${out}/dist.stamp")

    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS "${ui}/src/*")
    list(FILTER page_sources EXCLUDE REGEX "\\.test\\.ts$")
    list(APPEND page_sources "${ui}/index.html" "${ui}/package.json" "${ui}/package-lock.json"
         "${ui}/vite.config.ts" "${ui}/tsconfig.json")

    add_custom_command(
        OUTPUT "${generated}" "${stamp}"
        COMMAND "${CMAKE_COMMAND}" -DUI_DIR=${ui} -DDIST_DIR=${out}/dist -DOUT=${generated}
                -DNPM=${TARN_NPM} -P "${_TARN_EMBED_UI_SCRIPT}"
        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
        DEPENDS ${page_sources} "${_TARN_EMBED_UI_SCRIPT}"
        COMMENT "Building the interface page (npm run build)"
        VERBATIM)

    add_library(tarn_ui_assets STATIC "${src}/ui_assets.cpp" "${generated}")
    target_include_directories(tarn_ui_assets PUBLIC "${src}/include")
    target_link_libraries(tarn_ui_assets PRIVATE tarn_warnings)

    if(TARN_TESTS)
        tarn_add_test(ui_assets_tests SOURCES "${src}/ui_assets_test.cpp" LIBS tarn_ui_assets ZLIB::ZLIB)
        target_include_directories(ui_assets_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    endif()
endfunction()
