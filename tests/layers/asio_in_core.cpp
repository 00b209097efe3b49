// Must not build: a pure library's source that includes Asio.
#include <asio/io_context.hpp>
