// Start with the system: an XDG autostart entry that runs the program hidden.
#pragma once

#include <optional>
#include <string>

namespace tarn::shell {

// "<path> --hidden" as a desktop entry's Exec value, the path quoted and
// escaped as the Desktop Entry rules require.
std::string autostart_exec(const std::string& program);

// The entry's full text.
std::string autostart_entry(const std::string& program);

// Writes or removes $XDG_CONFIG_HOME/autostart/<app id>.desktop.
// Error text on failure.
std::optional<std::string> set_autostart_entry(const std::string& app_id, bool enabled);

}  // namespace tarn::shell
