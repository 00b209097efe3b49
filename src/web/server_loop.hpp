// What run_host needs of a server's loop beyond its public interface.
#pragma once

#include <functional>

#include "tarn/web/server.hpp"

namespace tarn::web {

// `on_stop` runs on the server's loop at the first SIGINT, SIGTERM or
// SIGHUP.
void stop_on_signals(Server& server, std::function<void()> on_stop);

// Runs `fn` on the server's loop.
void post_to_server(Server& server, std::function<void()> fn);

}  // namespace tarn::web
