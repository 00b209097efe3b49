// Boost.Asio's headers (Beast's through them) include this one first; it
// stands in front of Boost's own (cmake/Asio.cmake puts this folder on every
// target's search path) so that only the targets linking tarn::asio can use
// Asio.
#ifndef TARN_LINKS_ASIO
#error "Asio belongs to the I/O layer: link tarn::asio (cmake/Asio.cmake) to use it"
#endif
#include_next <boost/asio/detail/config.hpp>
