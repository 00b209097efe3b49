// One account's state and status, and the events the core sends the
// application when a status changes or a chat line is recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "afk/chat.hpp"

namespace afk {

enum class BotState : std::uint8_t {
    stopped,
    queued,
    connecting,
    authenticating,
    navigating,
    online,
    waiting,
    error,
    // Given way to the game: the user logged in with this account elsewhere.
    paused,
};

// The state's JSON name, e.g. "authenticating".
std::string_view bot_state_name(BotState state);

inline constexpr std::string_view kStoppedDetail = "Durduruldu";

struct BotStatus {
    BotState state = BotState::stopped;
    std::string detail{kStoppedDetail};         // secrets masked
    std::optional<std::uint64_t> online_since;  // wall-clock ms
    std::optional<std::uint64_t> retry_at;      // wall-clock ms
    std::uint32_t reconnects = 0;
    std::optional<std::uint32_t> ping_ms;
    std::optional<std::string> server;
    friend bool operator==(const BotStatus&, const BotStatus&) = default;
};

// {"state", "detail", "onlineSince", "retryAt", "reconnects", "pingMs",
// "server"} in that order, null where absent.
void to_json(nlohmann::ordered_json& j, const BotStatus& status);

struct StatusEvent {
    StatusEvent(std::string id_in, BotStatus status_in, std::string reason_in = {})
        : id(std::move(id_in)), status(std::move(status_in)), reason(std::move(reason_in)) {}
    std::string id;
    BotStatus status;
    // Why the status began, when it follows the end of a session (the end
    // reason's message, masked); empty otherwise.
    std::string reason;
};
struct ChatEvent {
    std::string id;
    ChatLine line;
};
using CoreEvent = std::variant<StatusEvent, ChatEvent>;

// The application's receiver of core events. Called on the core thread, never
// while the registry lock is held; it must not block for long.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void on_event(CoreEvent event) = 0;
};

}  // namespace afk
