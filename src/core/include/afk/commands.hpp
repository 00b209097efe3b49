// Control messages from the runtime to one bot task.
#pragma once

#include <variant>

#include "afk/secret.hpp"

namespace afk {

struct BotStop {};
struct BotStart {};
struct BotWake {};
struct BotChat {
    SecretString text;  // may be a login command: wiped when dropped
};
using BotCommand = std::variant<BotStop, BotStart, BotWake, BotChat>;

}  // namespace afk
