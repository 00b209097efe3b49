# tarn::asio: standalone Asio (header-only) with the definitions and system
# libraries it needs here. Only what does I/O itself links it: afkio, the demo
# proxy's server, the loopback host and the runtime tests.
#
# Every target has cmake/asio-gate on its search path, ahead of the system's
# headers: every Asio header but a few forward declarations includes
# asio/detail/config.hpp, which the gate answers with an #error unless the
# target links tarn::asio. So a pure
# library that includes Asio fails to build (on Linux too, where Asio sits in
# /usr/include).

find_package(Threads REQUIRED)
include_directories(SYSTEM "${CMAKE_SOURCE_DIR}/cmake/asio-gate")

add_library(tarn::asio INTERFACE IMPORTED)
# ASIO_DISABLE_STD_ALIGNED_ALLOC: Asio's aligned frame allocator pairs malloc
# with operator delete under some builds, which AddressSanitizer rightly
# rejects. -Wno-mismatched-new-delete: g++ 12 misreads Asio's coroutine frame
# allocator as a new/delete mismatch (a known false positive).
set_target_properties(tarn::asio PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS
        "TARN_LINKS_ASIO=1;ASIO_STANDALONE;ASIO_NO_DEPRECATED;ASIO_DISABLE_STD_ALIGNED_ALLOC"
    INTERFACE_COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>"
    INTERFACE_LINK_LIBRARIES Threads::Threads)
if(WIN32)
    # The machine's Asio headers, copied into the tree: the Linux include
    # directory itself must not be on the Windows search path.
    set(tarn_asio_hdr "${CMAKE_BINARY_DIR}/asio-headers")
    foreach(h asio asio.hpp)
        if(NOT EXISTS "${tarn_asio_hdr}/${h}")
            file(COPY "/usr/include/${h}" DESTINATION "${tarn_asio_hdr}")
        endif()
    endforeach()
    set_property(TARGET tarn::asio PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${tarn_asio_hdr}")
    set_property(TARGET tarn::asio APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
endif()
