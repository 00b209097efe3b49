// Who may call the web server. The token is the one lasting secret and never
// travels in an address: the page trades it (pasted on its sign-in screen) or
// a one-time code (from a printed address) for a session credential, which
// it keeps in its tab. A session credential is its random name with a MAC
// under the token, so it outlives a restart of the program and dies with the
// token (--new-token, or a port someone else answered).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::web {

inline constexpr std::chrono::minutes kCodeLifetime{15};
inline constexpr std::size_t kMaxCodes = 16;

class Access {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Access(std::string token) : token_(std::move(token)) {}
    ~Access();

    bool is_token(std::string_view given) const;
    bool is_session(std::string_view given) const;
    // Nothing without a secure random source.
    std::optional<std::string> new_session() const;

    // A code good for one take within kCodeLifetime; the oldest goes when
    // kMaxCodes are out. Any thread.
    std::optional<std::string> new_code(Clock::time_point now = Clock::now());
    // Whether `given` is a live code; it is spent either way.
    bool take_code(std::string_view given, Clock::time_point now = Clock::now());

  private:
    std::string session_mac(std::string_view name) const;

    const std::string token_;
    std::mutex mu_;
    std::multimap<Clock::time_point, std::string> codes_;  // by the time they were made
};

}  // namespace tarn::web
