// What the application needs of the platform's folders and files: one
// declaration here, one source per platform (platform_posix.cpp,
// platform_windows.cpp), chosen by CMake.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "afk/result.hpp"

namespace afk::app {

// The per-user folder the platform keeps programs' settings in: the XDG
// configuration folder, or the roaming application-data folder on Windows.
Result<std::filesystem::path> user_config_dir();

// Where a chat export is saved: the user's Downloads folder, else the
// Desktop, else the home folder (Windows: known folders, so localised folder
// names work).
Result<std::filesystem::path> export_dir();

// Creates `path` holding `text`, readable and writable by the user alone
// (mode 0600; on Windows a protected DACL naming only the user). Fails when
// anything, a link included, is already there, so nothing planted under the
// name is followed or reused; a file it could not finish is removed. The
// error's text on failure.
std::optional<std::string> write_new_private_file(const std::filesystem::path& path,
                                                  std::string_view text);

// A portable copy keeps its data beside the program and writes nothing to
// the system's settings: the program's folder when portable.txt sits next to
// it (Windows; never on Linux).
std::optional<std::filesystem::path> portable_dir();
inline constexpr const char* kPortableAutostart =
    "Taşınabilir kopyada kullanılamaz: bu kopya kayıt defterine hiçbir şey yazmaz.";

}  // namespace afk::app
