// The start-up the desktop shells and the loopback host share.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "afk/app/app.hpp"
#include "afk/result.hpp"

namespace afk::app {

// What a shell adds between the application and the updater (the desktop's
// tray, the host's token). Error text on failure.
using AddDesktopParts = std::function<std::optional<std::string>(AppState& app)>;

// The application, then the shell's own parts, then the update commands and
// the update loop with the brand's settings. On the shell's main thread (the
// host's, which runs tasks at once). The first failure's text, with nothing
// left running.
Result<std::unique_ptr<AppState>> start_desktop(Shell& shell, AppOptions options,
                                                const AddDesktopParts& add_parts);

}  // namespace afk::app
