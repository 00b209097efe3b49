// A bare protocol client for the demo proxy's tests: a blocking loopback
// socket with poll() timeouts, our frame codec, and nothing else. Every
// wait is bounded so that a broken proxy fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "../test_socket.hpp"
#include "mcproto/buf.hpp"
#include "mcproto/codec.hpp"

namespace demoproxy::testing {

using namespace std::chrono_literals;

struct Packet {
    std::int32_t id = -1;
    std::vector<std::uint8_t> body;
    mc::Reader reader() const { return mc::Reader(body); }
};

class RawClient {
  public:
    RawClient() = default;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { close(); }

    bool connect(std::uint16_t port) {
        fd_ = test_socket::open_tcp();
        if (fd_ == test_socket::kInvalid) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                     sizeof one);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    void close() {
        if (fd_ != test_socket::kInvalid) test_socket::close(fd_);
        fd_ = test_socket::kInvalid;
    }

    // Frames the packet in w with the current compression and sends it.
    bool send(const mc::PacketWriter& w) {
        std::vector<std::uint8_t> frame;
        mc::encode_frame(compression_, w.bytes(), frame);
        return send_raw(frame);
    }

    bool send_raw(mc::Bytes bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            long n = test_socket::send(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Compression for both directions, as Set Compression asks.
    void set_compression(std::int32_t threshold) {
        compression_ = mc::Compression::from_server(threshold);
        decoder_.set_compression(threshold >= 0);
    }

    // The next packet, or nullopt on timeout, end of stream or a framing error.
    std::optional<Packet> next(std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto f = decoder_.next_frame(mc::WantedTable::all());
            if (!f) {
                error_ = true;
                return std::nullopt;
            }
            if (f->has_value()) return Packet{(*f)->id, {(*f)->body.begin(), (*f)->body.end()}};
            if (!read_some(deadline)) return std::nullopt;
        }
    }

    // The next packet with this id; others on the way are dropped.
    std::optional<Packet> expect(std::int32_t id, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            auto p = next(left);
            if (!p || p->id == id) return p;
        }
    }

    // True when the proxy closes the stream within the timeout (anything
    // it sends first is dropped).
    bool wait_closed(std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_some(deadline)) {
        }
        return eof_;
    }

    bool eof() const { return eof_; }
    bool framing_error() const { return error_; }

  private:
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left < 0ms || fd_ == test_socket::kInvalid) return false;
        pollfd p{fd_, POLLIN, 0};
        if (test_socket::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        auto span = decoder_.prepare_read();
        long n = test_socket::recv(fd_, span.data(), span.size());
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        decoder_.commit(static_cast<std::size_t>(n));
        return true;
    }

    test_socket::Socket fd_ = test_socket::kInvalid;
    mc::Compression compression_ = mc::Compression::off();
    mc::FrameDecoder decoder_;
    bool eof_ = false;
    bool error_ = false;
};

}  // namespace demoproxy::testing
