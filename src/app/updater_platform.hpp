// Private to afkapp: the updater's platform parts. Linux: libcurl
// (update_download_posix.cpp) and the signed .tar.gz unpacked over the
// installation (update_install_posix.cpp); Windows: WinHTTP and the signed
// installer started in passive mode (updater_windows.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "afk/app/shell.hpp"
#include "afk/app/updater.hpp"
#include "afk/result.hpp"

namespace afk::app {

// The system's text for an errno value.
inline std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Only https (and http when allowed, for loopback tests).
Status check_scheme(const std::string& url, bool allow_http);

// GET `url`, following at most the configured redirects, handing the body to
// `sink` in pieces. Only a 2xx answer counts; the body may not pass
// `max_bytes`. Gives up when `stopping` turns true.
Status http_get(const UpdaterConfig& config, const std::string& url, std::uint64_t max_bytes,
                std::chrono::milliseconds timeout, const std::atomic<bool>& stopping,
                const std::function<bool(std::span<const char>)>& sink);

// A new file in the temporary folder for a download; removed with the object.
class DownloadFile {
  public:
    static Result<DownloadFile> create();
    DownloadFile(DownloadFile&&) noexcept;
    DownloadFile& operator=(DownloadFile&&) = delete;
    ~DownloadFile();

    bool write(std::span<const char> bytes);
    // Closes the file once everything is written.
    Status finish();
    const std::filesystem::path& path() const { return path_; }

  private:
    struct Handle;
    DownloadFile(std::filesystem::path path, std::unique_ptr<Handle> handle);
    std::filesystem::path path_;
    std::unique_ptr<Handle> handle_;
};

// Puts the verified release in place: unpacked over the installation
// (Linux), or its installer started in passive mode (Windows).
Status install_release(const UpdaterConfig& config, const std::filesystem::path& file);

// After a successful install: a restart (Linux), or the program's end with
// exit code 0, leaving the rest to the installer (Windows).
void finish_install(Shell& shell, const UpdaterHooks& hooks);

}  // namespace afk::app
