// The core's configuration and one account's configuration.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "afk/secret.hpp"

namespace afk {

class NameResolver;  // afk/resolver.hpp (the driver's side)

struct CoreConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string brand_id;
    std::string client_version;
    // Absent: no handshake marker, plugin channels not understood, no
    // verification required.
    std::optional<std::array<std::uint8_t, 32>> proxy_key;
    bool require_proxy_proof = true;
    std::chrono::milliseconds connect_spacing{4000};
    std::uint64_t max_accounts = 3;
    std::vector<std::string> login_prompt_patterns;
    std::vector<std::string> login_success_patterns;
    std::vector<std::string> wrong_password_patterns;
    std::vector<std::string> register_patterns;
    std::vector<std::string> two_factor_patterns;
    std::vector<std::string> ban_patterns;
    // Name lookups of the server's host; none: the system's.
    std::shared_ptr<NameResolver> resolver;
};

// Fills the six pattern lists with the compiled-in phrase lists.
void use_builtin_phrases(CoreConfig& config);

// How long an account keeps away after the user has logged in with it from
// the game; none: until the user connects it again.
using GameLoginPause = std::optional<std::chrono::minutes>;
inline constexpr std::chrono::minutes kDefaultGameLoginPause{10};

struct BotConfig {
    std::string id;
    std::string username;
    std::optional<SecretString> password;  // wiped when replaced or destroyed
    std::string target_id;
    std::optional<std::string> target_server;
    std::vector<std::string> target_commands;
    std::vector<std::string> after_commands;
    bool auto_reconnect = true;
    GameLoginPause game_login_pause = kDefaultGameLoginPause;
};

}  // namespace afk
