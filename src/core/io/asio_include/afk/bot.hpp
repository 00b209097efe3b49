// One account's bot task: sessions one after another through the connect
// queue, with the reconnect policy and the account's visible status.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "afk/mailbox.hpp"
#include "afk/reconnect.hpp"
#include "afk/registry.hpp"

namespace afk {

namespace asio = boost::asio;

// The account's configuration, shared with the runtime, which may replace it
// between connections; the task reads it anew before every attempt.
struct BotConfigCell {
    BotConfig config;
};

// The secrets masked in everything a connection shows: the cleaned password
// from 3 characters on and, from 11 on, also its last 10 characters.
std::vector<SecretString> account_secrets(const std::optional<SecretString>& password);

asio::awaitable<void> run_bot(std::string id, std::shared_ptr<BotConfigCell> cell,
                              CoreShared& shared, std::uint64_t generation,
                              std::shared_ptr<BotMailbox> mailbox);

}  // namespace afk
