// Work for an io_context's thread from other threads: posted while the
// context runs, dropped once it is closed, so that nothing is posted to a
// context being torn down.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <mutex>

namespace afk {

class PostGate {
  public:
    explicit PostGate(boost::asio::io_context& ctx) : ctx_(&ctx) {}
    void post(std::function<void()> fn) {
        std::lock_guard lock(mu_);
        if (ctx_) boost::asio::post(*ctx_, std::move(fn));
    }
    void close() {
        std::lock_guard lock(mu_);
        ctx_ = nullptr;
    }

  private:
    std::mutex mu_;
    boost::asio::io_context* ctx_;
};

}  // namespace afk
