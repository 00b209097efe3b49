// Name lookup behind a seam. The system resolver cannot be interrupted once a
// lookup runs, so the driver never waits on it directly: it starts a lookup,
// waits for the answer, its connect limit or a Stop, whichever comes first,
// and abandons the lookup otherwise. Tests put in a resolver that never
// answers; another platform can put in its own cancellable lookup
// (GetAddrInfoExW with GetAddrInfoExCancel on Windows) without touching the
// driver.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace afk {

namespace asio = boost::asio;

struct Resolved {
    boost::system::error_code error;
    std::vector<asio::ip::tcp::endpoint> endpoints;
};

// A lookup in flight. Destroying it abandons the lookup: an implementation
// that can cancel does, and an answer that still comes is not delivered.
class Lookup {
  public:
    virtual ~Lookup() = default;
};

class NameResolver {
  public:
    virtual ~NameResolver() = default;
    // Starts looking up host:port. `answer` runs at most once, on any thread
    // (possibly inside this call), and possibly after the Lookup is gone: the
    // caller drops what comes late. May throw (out of threads, memory).
    virtual std::unique_ptr<Lookup> start(const std::string& host, std::uint16_t port,
                                          std::function<void(Resolved)> answer) = 0;
};

// Lookups that hang in the system resolver keep at most this many threads;
// beyond it a lookup fails at once.
inline constexpr std::size_t kMaxPendingLookups = 8;

// The system's resolver (getaddrinfo) on a detached thread per lookup; a
// numeric address is answered at once, without a thread.
std::shared_ptr<NameResolver> system_resolver();

}  // namespace afk
