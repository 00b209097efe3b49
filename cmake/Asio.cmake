# tarn::asio: Boost.Asio and Boost.Beast (header-only; Boost.System is
# header-only too) with the definitions and system libraries they need here.
# Only what does I/O itself links it: afkio, the demo proxy's server, the web
# server and the runtime tests.
#
# Every target has cmake/asio-gate on its search path, ahead of the system's
# headers: every Asio header but a few forward declarations includes
# boost/asio/detail/config.hpp, which the gate answers with an #error unless
# the target links tarn::asio. So a pure library that includes Asio (or
# Beast, which is built on it) fails to build (on Linux too, where Boost sits
# in /usr/include).

find_package(Threads REQUIRED)
include_directories(SYSTEM "${CMAKE_SOURCE_DIR}/cmake/asio-gate")

add_library(tarn::asio INTERFACE IMPORTED)
# BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC: Asio's aligned frame allocator pairs
# malloc with operator delete under some builds, which AddressSanitizer
# rightly rejects. -Wno-mismatched-new-delete: g++ 12 misreads Asio's
# coroutine frame allocator as a new/delete mismatch (a known false positive).
set_target_properties(tarn::asio PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS
        "TARN_LINKS_ASIO=1;BOOST_ASIO_NO_DEPRECATED;BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC"
    INTERFACE_COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>"
    INTERFACE_LINK_LIBRARIES Threads::Threads)
if(WIN32)
    # The machine's Boost headers through a folder of the tree that holds
    # only them: the Linux include directory itself must not be on the
    # Windows search path. A link, not a copy: they are header-only and large.
    set(tarn_boost_hdr "${CMAKE_BINARY_DIR}/boost-headers")
    if(NOT EXISTS "${tarn_boost_hdr}/boost")
        file(MAKE_DIRECTORY "${tarn_boost_hdr}")
        file(CREATE_LINK "/usr/include/boost" "${tarn_boost_hdr}/boost" SYMBOLIC)
    endif()
    set_property(TARGET tarn::asio PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${tarn_boost_hdr}")
    set_property(TARGET tarn::asio APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
endif()
