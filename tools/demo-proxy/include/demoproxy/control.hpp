// The command language of `tarn-demo-proxy --control`: tests script the proxy
// over its stdin, one command a line, each answered by one line:
//   system TEXT | player SENDER TEXT | whisper SENDER TEXT   -> ok
//       a line to the newest connection in play
//   expect TEXT   -> found | missing: some client sent chat or a command
//       containing TEXT (waits up to 15 s)
//   kick [NAME]   -> ok | missing: every player, or the one called NAME,
//       is disconnected (with a reason that asks for no ban)
//   game-join NAME -> ok | missing: NAME logs in from the game: its
//       connections are kicked for a duplicate login and its later logins
//       refused as already in the game (missing: nobody was connected)
//   game-leave NAME -> ok: NAME has left the game; it may log in again
// Anything else -> unknown command.
#pragma once

#include <string>

#include "demoproxy/demo_proxy.hpp"

namespace demoproxy {

inline constexpr const char* kControlKickReason = "Sunucudan atıldın";

std::string control_command(DemoProxy& proxy, const std::string& line);

}  // namespace demoproxy
