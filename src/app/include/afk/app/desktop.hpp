// The start-up both desktop shells share.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "afk/app/app.hpp"
#include "afk/result.hpp"

namespace afk::app {

// What a shell adds between the application and the updater (its tray).
// Error text on failure.
using AddDesktopParts = std::function<std::optional<std::string>(AppState& app)>;

// The application, then the shell's own parts, then the update commands and
// the update loop with the brand's settings. On the shell's main thread. The
// first failure's text, with nothing left running.
Result<std::unique_ptr<AppState>> start_desktop(Shell& shell, AppOptions options,
                                                const AddDesktopParts& add_parts);

}  // namespace afk::app
