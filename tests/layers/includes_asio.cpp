// Must not build: a source outside the I/O layer that includes Asio.
#include <boost/asio/io_context.hpp>
