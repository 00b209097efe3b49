// A tiny HTTP/1.1 server on 127.0.0.1 for the updater tests: fixed answers
// per path, one request per connection, on its own thread.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace afk::app::test {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline void close_socket(Socket s) {
    ::closesocket(s);
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline void close_socket(Socket s) {
    ::close(s);
}
#endif

class HttpFixture {
  public:
    struct Route {
        int status = 200;
        std::string body;
        std::string location;  // a redirect's target
        // When set, the body goes one byte per interval after the headers,
        // until the client hangs up (a stalled or trickling server).
        std::chrono::milliseconds trickle{0};
    };

    HttpFixture() {
#ifdef _WIN32
        WSADATA wsa;
        ::WSAStartup(MAKEWORD(2, 2), &wsa);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
#else
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
#ifdef _WIN32
        int len = sizeof addr;
#else
        socklen_t len = sizeof addr;
#endif
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~HttpFixture() {
#ifdef _WIN32
        // Closing the socket wakes accept() on Windows.
        close_socket(fd_);
        thread_.join();
        ::WSACleanup();
#else
        ::shutdown(fd_, SHUT_RDWR);  // wakes accept()
        thread_.join();
        close_socket(fd_);
#endif
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void set(const std::string& path, Route route) {
        std::lock_guard lock(mu_);
        routes_[path] = std::move(route);
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mu_);
        return hits_[path];
    }

  private:
    void run() {
        for (;;) {
#ifdef _WIN32
            const Socket c = ::accept(fd_, nullptr, nullptr);
#else
            const Socket c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
#endif
            if (c == kNoSocket) return;
            serve(c);
            close_socket(c);
        }
    }
    void serve(Socket c) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.append(buf, static_cast<std::size_t>(n));
        }
        const auto sp1 = req.find(' ');
        const std::string path = req.substr(sp1 + 1, req.find(' ', sp1 + 1) - sp1 - 1);
        Route route{404, "not found", {}};
        {
            std::lock_guard lock(mu_);
            ++hits_[path];
            if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
        }
        std::string out = "HTTP/1.1 " + std::to_string(route.status) + " X\r\n";
        if (!route.location.empty()) out += "Location: " + route.location + "\r\n";
        out += "Content-Length: " + std::to_string(route.body.size()) +
               "\r\nConnection: close\r\n\r\n";
        if (route.trickle.count() > 0) {
            if (!send_all(c, out)) return;
            for (char b : route.body) {
                if (peer_left(c, route.trickle) || !send_all(c, std::string(1, b))) return;
            }
            return;
        }
        send_all(c, out + route.body);
    }
    // Waits up to `wait` for the peer; true when it has closed.
    static bool peer_left(Socket c, std::chrono::milliseconds wait) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(c, &readable);
        timeval tv{static_cast<long>(wait.count() / 1000),
                   static_cast<long>(wait.count() % 1000 * 1000)};
        if (::select(static_cast<int>(c) + 1, &readable, nullptr, nullptr, &tv) <= 0) return false;
        char b;
        return ::recv(c, &b, 1, 0) <= 0;
    }
    static bool send_all(Socket c, const std::string& out) {
        for (std::size_t off = 0; off < out.size();) {
#ifdef _WIN32
            const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - off, 1 << 20));
            const auto n = ::send(c, out.data() + off, chunk, 0);
#else
            const auto n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
#endif
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    Socket fd_ = kNoSocket;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
};

}  // namespace afk::app::test
