#include "afk/resolver.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <pthread.h>
#endif

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

namespace afk {

namespace {

using asio::ip::tcp;

boost::system::error_code lookup_error(int rc) {
    namespace e = asio::error;
    switch (rc) {
        case EAI_AGAIN: return e::host_not_found_try_again;
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return e::host_not_found;
        case EAI_MEMORY: return e::no_memory;
#ifdef EAI_SYSTEM
        case EAI_SYSTEM: return {errno, boost::system::system_category()};
#endif
        default: return e::no_recovery;
    }
}

Resolved system_lookup(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    Resolved out;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        out.error = lookup_error(rc);
        return out;
    }
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        tcp::endpoint ep;
        if (ai->ai_addrlen > ep.capacity()) continue;
        std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
        ep.resize(ai->ai_addrlen);
        out.endpoints.push_back(ep);
    }
    ::freeaddrinfo(list);
    return out;
}

// The flag a lookup's thread reads before it answers.
class AbandonFlag final : public Lookup {
  public:
    explicit AbandonFlag(std::shared_ptr<std::atomic<bool>> abandoned)
        : abandoned_(std::move(abandoned)) {}
    ~AbandonFlag() override { abandoned_->store(true); }

  private:
    std::shared_ptr<std::atomic<bool>> abandoned_;
};

class ThreadResolver final : public NameResolver {
  public:
    std::unique_ptr<Lookup> start(const std::string& host, std::uint16_t port,
                                  std::function<void(Resolved)> answer) override {
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        auto lookup = std::make_unique<AbandonFlag>(abandoned);
        boost::system::error_code not_numeric;
        const auto address = asio::ip::make_address(host, not_numeric);
        if (!not_numeric) {
            answer(Resolved{{}, {tcp::endpoint(address, port)}});
            return lookup;
        }
        if (pending_->fetch_add(1) >= kMaxPendingLookups) {
            pending_->fetch_sub(1);
            answer(Resolved{asio::error::no_buffer_space, {}});
            return lookup;
        }
        auto shared_answer = std::make_shared<std::function<void(Resolved)>>(std::move(answer));
        try {
            std::thread([host, port, shared_answer, abandoned, pending = pending_] {
#ifndef _WIN32
                pthread_setname_np(pthread_self(), "afk-lookup");
#endif
                Resolved r = system_lookup(host, port);
                pending->fetch_sub(1);
                if (!abandoned->load()) (*shared_answer)(std::move(r));
            }).detach();
        } catch (const std::system_error& e) {
            pending_->fetch_sub(1);
            (*shared_answer)(Resolved{e.code(), {}});
        }
        return lookup;
    }

  private:
    std::shared_ptr<std::atomic<std::size_t>> pending_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace

std::shared_ptr<NameResolver> system_resolver() {
    return std::make_shared<ThreadResolver>();
}

}  // namespace afk
