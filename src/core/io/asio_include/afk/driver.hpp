// The thin Asio driver of a Session: resolve and connect, read into the
// decoder, flush once per iteration, one timer at the next wake-up, and the
// commands of the bot's mailbox.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "afk/mailbox.hpp"
#include "afk/registry.hpp"
#include "afk/session.hpp"

namespace afk {

namespace asio = boost::asio;

asio::awaitable<SessionOutcome> run_session(CoreShared& shared, SessionAccount account,
                                            BotMailbox& mailbox);

// The user-facing text of a connection, read or write error.
std::string error_kind_text(const boost::system::error_code& ec);

}  // namespace afk
