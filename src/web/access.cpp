#include "access.hpp"

#include <iterator>
#include <vector>

#include "afk/crypto.hpp"
#include "afk/secret.hpp"
#include "tarn/web/token.hpp"

namespace tarn::web {

namespace {

constexpr std::size_t kNameChars = 32;
constexpr std::size_t kMacBytes = 16;

std::string hex(const std::uint8_t* p, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

afk::crypto::Bytes bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Access::~Access() {
    for (auto& [made, code] : codes_)
        afk::wipe(code);
}

// BLAKE2b over a fixed-size key and the name: BLAKE2 has no length
// extension, so the keyed prefix is a MAC.
std::string Access::session_mac(std::string_view name) const {
    afk::crypto::Blake2b512 h;
    h.update(bytes("tarn-web-session\n"));
    h.update(bytes(token_));
    h.update(bytes("\n"));
    h.update(bytes(name));
    auto digest = h.finish();
    if (!digest) return {};
    std::string mac = hex(digest->data(), kMacBytes);
    afk::crypto::secure_zero(digest->data(), digest->size());
    return mac;
}

bool Access::is_token(std::string_view given) const {
    return token_equals(given, token_);
}

bool Access::is_session(std::string_view given) const {
    if (given.size() != kNameChars + 2 * kMacBytes) return false;
    std::string mac = session_mac(given.substr(0, kNameChars));
    const bool ok = !mac.empty() && token_equals(given.substr(kNameChars), mac);
    afk::wipe(mac);
    return ok;
}

std::optional<std::string> Access::new_session() const {
    auto name = random_token();
    if (!name) return std::nullopt;
    std::string mac = session_mac(*name);
    if (mac.empty()) return std::nullopt;
    return *name + mac;
}

std::optional<std::string> Access::new_code(Clock::time_point now) {
    auto code = random_token();
    if (!code) return std::nullopt;
    std::lock_guard lock(mu_);
    while (codes_.size() >= kMaxCodes) {
        afk::wipe(codes_.begin()->second);
        codes_.erase(codes_.begin());
    }
    codes_.emplace(now, *code);
    return code;
}

bool Access::take_code(std::string_view given, Clock::time_point now) {
    std::lock_guard lock(mu_);
    bool found = false;
    // Spent and stale codes go in the same pass.
    for (auto it = codes_.begin(); it != codes_.end();) {
        const bool match = token_equals(given, it->second);
        const bool live = now - it->first < kCodeLifetime;
        if (match || !live) {
            found = found || (match && live);
            afk::wipe(it->second);
            it = codes_.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

}  // namespace tarn::web
