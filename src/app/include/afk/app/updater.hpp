// The update checker: fetches the maker's manifest, announces a newer version
// once, and on request downloads the signed release archive, stops the
// accounts, unpacks it over the running installation and asks for a restart.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "afk/app/brand.hpp"
#include "afk/app/shell.hpp"
#include "afk/app/update_manifest.hpp"
#include "afk/app/worker.hpp"
#include "afk/registry.hpp"
#include "afk/result.hpp"

namespace afk::app {

struct AppState;

struct UpdaterConfig {
    std::string endpoint;
    std::string public_key;  // Base64 of the two-line minisign public-key file
    std::string current_version = "1.0.0";
    std::string platform = std::string(kUpdatePlatform);
    std::string brand_id;  // the compiled brand's `id`, which a release must name

    bool allow_http = false;  // plain http for loopback tests; https only otherwise
    long max_redirects = 3;
    std::uint64_t max_manifest_bytes = 256 * 1024;
    std::uint64_t max_archive_bytes = 512ull << 20;
    std::uint64_t max_unpacked_bytes = 2ull << 30;
    std::size_t max_archive_entries = 20'000;
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds manifest_timeout{60'000};
    std::chrono::milliseconds download_timeout{30 * 60'000};
    // A transfer slower than this on average over a whole window is given up
    // (a stalled server would otherwise hold the updater until the timeout).
    std::uint64_t low_speed_bytes_per_second = 1024;
    std::chrono::seconds low_speed_window{60};

    std::chrono::milliseconds first_check{20'000};
    std::chrono::milliseconds check_interval{21'600'000};
    std::chrono::milliseconds settle{500};  // sessions closing before the install

    // Where the archive is unpacked; empty: the parent of the directory of
    // the running executable.
    std::filesystem::path install_prefix;
    // Windows: the installer's arguments for an update (passive: progress
    // shown, no questions; it closes the program and starts the new one).
    std::string installer_arguments = "/passive /update";
    // Set for an installation that is updated from outside the program (a
    // system package, a portable copy): what update_install answers instead
    // of installing. Checks and announcements go on as usual.
    std::string update_elsewhere;
};

// The endpoint on the maker's download host for the brand, the release key,
// version 1.0.0, this platform and the brand's id.
UpdaterConfig default_updater_config(const Brand& brand);

// What update_install tells the user when this installation is not the
// program's to update (installed by the system's package manager, or a
// portable copy); empty when it is. One source per platform.
std::string update_elsewhere_text(const UpdaterConfig& config);

inline constexpr const char* kUpdateDownloadHost = "https://dl.tarnafk.net";

// The product a release's signed trusted comment names first.
inline constexpr std::string_view kReleaseProduct = "tarn-afk-client";

// Checks the verified trusted comment of a release's signature, which is
// exactly "tarn-afk-client <version> <platform> <brand id>"
// (packaging/release-args.sh makes it): this product, this platform and
// brand, a version newer than the running one and the one the manifest
// offered. Only the signature vouches for these; the manifest does not. The
// error says what differs.
Status check_release_comment(std::string_view comment, const UpdaterConfig& config,
                             std::string_view offered_version);

struct UpdateInfo {
    std::string version;
    std::optional<std::string> notes;
    bool operator==(const UpdateInfo&) const = default;
};

// {"version": ..., "notes": ... or null}, or null for none.
nlohmann::ordered_json to_json(const std::optional<UpdateInfo>& info);

// The last check's result. Its lock stands alone and is never held across
// network access.
class Updates {
  public:
    std::optional<UpdateInfo> get() const;
    // Stores the result; true when it differs from the stored one.
    bool store(const std::optional<UpdateInfo>& info);

  private:
    mutable std::mutex mu_;
    std::optional<UpdateInfo> info_;
};

// What an install does to the accounts, away from the runtime itself.
struct UpdaterHooks {
    std::function<std::vector<std::pair<std::string, BotStatus>>()> statuses;
    std::function<void()> disconnect_all;
    std::function<void(const std::string&)> connect;
    // Windows: ends the program once the installer runs (empty: at once,
    // with exit code 0).
    std::function<void()> exit_program;
    // Tells of a new version with no window open (empty: the shell's
    // notification alone).
    std::function<void(const std::string& title, const std::string& body)> notify;
};

// Unpacks a .tar.gz into `prefix`: regular files, directories and symbolic
// links that stay inside the tree; each file is written beside its target and
// renamed into place once the whole archive has been read. Nothing is renamed
// when any entry is refused.
Status unpack_release(const std::filesystem::path& archive, const std::filesystem::path& prefix,
                      std::uint64_t max_unpacked_bytes, std::size_t max_entries);

class Updater {
  public:
    Updater(UpdaterConfig config, Shell& shell, UpdaterHooks hooks);
    // Cancels transfers; commands still queued answer with the cancelled
    // transfer's error.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    Result<std::optional<UpdateInfo>> check_for_update();
    Status install_update();
    std::optional<UpdateInfo> status() const { return updates_.get(); }

    // First check after `first_check`, then every `check_interval`.
    void start_loop();

    // update_status answers at once; update_check and update_install answer
    // from the updater's worker. False for other names.
    bool handle_command(const std::string& name,
                        const std::function<void(Result<nlohmann::ordered_json>)>& reply);

  private:
    Result<std::optional<UpdateManifest>> fetch_manifest();
    Status ready() const;
    void periodic_check();
    bool wait_for(std::chrono::milliseconds delay);  // false when stopping

    const UpdaterConfig config_;
    Shell& shell_;
    const UpdaterHooks hooks_;
    Updates updates_;
    std::mutex install_mu_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> loop_started_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    // Checks and installs, one at a time (the transfers block); last, so it
    // stops before the state above goes.
    Worker worker_;
};

// Creates the updater for the application, answers its update commands and
// starts the background loop (the last step of start-up).
void start_updater(AppState& app, UpdaterConfig config);

}  // namespace afk::app
