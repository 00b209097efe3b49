// Finding the installed WebView2 runtime without the SDK's loader, where
// Microsoft's loader looks: the administrator's policies first (a browser
// folder of their choosing, the order and set of release channels), then for
// each release channel the registration its updater writes, per user before
// per machine. The folder of the registered version holds the client library
// whose entry point creates the environment.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "afk/result.hpp"

namespace tarn::shell {

inline constexpr const char* kWebViewDownloadUrl =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The registry trees the lookup reads: "<software>\Microsoft\EdgeUpdate\..."
// and "<software>\Policies\Microsoft\Edge\WebView2\...", under HKLM and HKCU.
// Tests point them at keys of their own.
struct RuntimeRegistry {
    std::wstring machine_software = L"SOFTWARE";
    std::wstring user_software = L"Software";
    // The program's file name, by which policies name their values ("*" is
    // for every program).
    std::wstring program;
};

// The running program's own file name in `program`.
RuntimeRegistry default_runtime_registry();

// The entry point's runtime type: an installed channel, or a folder the
// administrator fixed (a fixed-version runtime).
enum class RuntimeKind { installed = 0, fixed = 1 };

struct WebViewRuntime {
    std::filesystem::path client_dll;  // <version folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
    std::string version;
    RuntimeKind kind = RuntimeKind::installed;
};

// The runtime to use, or why there is none (Turkish, for the message).
afk::Result<WebViewRuntime> find_webview_runtime(const RuntimeRegistry& where);

// "a.b.c.d" at least the given version; false for anything malformed.
bool version_at_least(const std::string& version, const int (&minimum)[4]);

// The Turkish text shown when the window cannot be opened: why, and where the
// runtime is downloaded.
std::string missing_runtime_message(const std::string& reason);

}  // namespace tarn::shell
