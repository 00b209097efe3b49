#include "demoproxy/control.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace demoproxy {

namespace {

// Splits "word rest" at the first blank.
std::pair<std::string, std::string> split_word(const std::string& line) {
    auto sp = line.find(' ');
    if (sp == std::string::npos) return {line, ""};
    return {line.substr(0, sp), line.substr(sp + 1)};
}

}  // namespace

std::string control_command(DemoProxy& proxy, const std::string& line) {
    auto [cmd, rest] = split_word(line);
    if (cmd == "system") {
        proxy.send_system_chat(Text(rest));
        return "ok";
    }
    if (cmd == "player" || cmd == "whisper") {
        auto [sender, text] = split_word(rest);
        if (cmd == "player")
            proxy.send_player_chat(sender, text);
        else
            proxy.send_whisper(sender, text);
        return "ok";
    }
    if (cmd == "expect") {
        bool seen = proxy.wait_until(
            [&rest](const std::vector<ConnectionLog>& logs) {
                auto has = [&rest](const std::string& s) {
                    return s.find(rest) != std::string::npos;
                };
                for (const auto& l : logs)
                    if (std::any_of(l.chat.begin(), l.chat.end(), has) ||
                        std::any_of(l.commands.begin(), l.commands.end(), has))
                        return true;
                return false;
            },
            std::chrono::seconds(15));
        return seen ? "found" : "missing";
    }
    if (cmd == "kick") return proxy.kick_players(Text(kControlKickReason), rest) ? "ok" : "missing";
    if (cmd == "game-join") return proxy.game_join(rest) ? "ok" : "missing";
    if (cmd == "game-leave") {
        proxy.game_leave(rest);
        return "ok";
    }
    return "unknown command";
}

}  // namespace demoproxy
