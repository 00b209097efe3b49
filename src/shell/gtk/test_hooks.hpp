// Test variant only (tarn-afk-client-test): a line protocol on stdin/stdout
// that lets the desktop tests run script in the page, push events, read the
// window's state and choose tray items. Not built into the shipped program.
#pragma once

#include "afk/app/app.hpp"
#include "gtk_shell.hpp"

namespace tarn::shell {

// "--brand FILE": the brand read from FILE instead of the compiled-in
// one (tests point it at a demo proxy on a free port). Advances i past the
// value; false when the option is malformed.
bool test_option(int argc, char** argv, int& i, afk::app::AppOptions& options);

// Starts reading commands, one per line, "<verb> <id> [args]":
//   eval <id> <function body>   runs it in the page (awaited, in the window
//                               process), answers its value
//   emit <id> <name> <json>     pushes an event through the shell
//   state <id>                  {"window","visible","minimized","width","height","x","y"}
//   tray <id> <item id>         as if the tray menu item was chosen
//   activate <id>               as if the tray icon was clicked
//   restart <id>                as after an installed update
// Answers "<id> ok <json>" or "<id> err <text>", one per line.
void install_test_hooks(GtkShell& shell);

}  // namespace tarn::shell
