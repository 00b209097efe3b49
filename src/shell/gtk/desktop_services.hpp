// Notifications and the link opener: both hand the work to the desktop and
// return without waiting for it.
#pragma once

#include <optional>
#include <string>

#include <gio/gio.h>

namespace tarn::shell {

// Shows a notification through the application's notification backend.
// Main thread; a missing or silent service is not waited for.
void send_notification(GApplication* app, const std::string& title, const std::string& body);

// Opens a link in the default browser. The launch runs asynchronously; the
// error text returned is the one known at once (no handler for the link).
std::optional<std::string> open_in_browser(const std::string& url);

}  // namespace tarn::shell
