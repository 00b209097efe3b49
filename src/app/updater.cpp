/*
 * Finds, downloads, checks and installs new releases, and answers the user interface's update
 * commands. start_updater connects an Updater to the app; from then on the periodic check and the
 * check and install commands run as tasks of worker_. Both paths start with ready() and a freshly
 * fetched manifest: a check stores the offer in updates_ and announces it, while an install
 * downloads the archive, disconnects the bots, verifies the signature and its trusted comment, and
 * only then unpacks. stopping_ is shared with the transfers and waits, so closing the program cuts
 * them short.
 */
#include "afk/app/updater.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "afk/app/app.hpp"
#include "afk/app/minisign.hpp"
#include "updater_platform.hpp"

namespace afk::app {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Base64 of packaging/update-key.pub (a test keeps the two in step).
constexpr const char* kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjJFQ0VBOEZBNDJEMEUzNwpSV1EzRGkya2orcnNJ"
    "cS9KclBWMC9BNy8vckIvL3NMWUI2Ly9kNkRYTVkrbkJPcGR0ZDJFdlRYSgo=";

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

Status check_scheme(const std::string& url, bool allow_http) {
    if (starts_with_nocase(url, "https://")) return Unit{};
    if (allow_http && starts_with_nocase(url, "http://")) return Unit{};
    return fail("only https addresses are allowed: " + url);
}

LowSpeedCheck::LowSpeedCheck(const UpdaterConfig& config)
    : rate_(config.low_speed_bytes_per_second), window_(config.low_speed_window) {}

// Judges one window at a time. Until the window has passed the answer is true; then the bytes
// received since it began must reach rate times seconds. At 1000 bytes/s over 30 s that is 30000:
// going from 25000 to 50000 fails, from 25000 to 55000 passes and opens the next window.
bool LowSpeedCheck::ok(std::uint64_t received) {
    const auto now = Clock::now();
    if (now - start_ < window_) return true;
    if (received - at_start_ < rate_ * static_cast<std::uint64_t>(window_.count())) return false;
    start_ = now;
    at_start_ = received;
    return true;
}

std::string LowSpeedCheck::error() const {
    return "the transfer stalled: less than " + std::to_string(rate_) + " bytes/s for " +
           std::to_string(window_.count()) + " s";
}

UpdaterConfig default_updater_config(const Brand& brand) {
    UpdaterConfig c;
    c.endpoint = std::string(kUpdateDownloadHost) + "/download/afk/" + brand.id + "/latest.json";
    c.public_key = kReleaseKey;
    c.current_version = kAppVersion;
    c.brand_id = brand.id;
    // Set last because it is worked out from the config itself. Any text here makes install_update
    // refuse and return it as the error.
    c.update_elsewhere = update_elsewhere_text(c);
    return c;
}

// Ties a valid signature to this very update. The comment must be exactly "product version
// platform brand", so a correctly signed release for another platform or brand, or an older one,
// is still refused.
Status check_release_comment(std::string_view comment, const UpdaterConfig& config,
                             std::string_view offered_version) {
    std::vector<std::string_view> fields;
    for (std::string_view rest = comment;;) {
        const std::size_t space = rest.find(' ');
        fields.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    // The split keeps empty fields, so a doubled, leading or trailing space yields an empty one
    // and the comment is refused.
    const bool well_formed =
        fields.size() == 4 &&
        std::none_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); });
    if (!well_formed || fields[0] != kReleaseProduct)
        return fail("the signature's trusted comment does not name a " +
                    std::string(kReleaseProduct) + " release: \"" + std::string(comment) + "\"");
    const std::string version(fields[1]), platform(fields[2]), brand(fields[3]);
    if (platform != config.platform)
        return fail("the signed release is for " + platform + ", not " + config.platform);
    if (brand != config.brand_id)
        return fail("the signed release is for the brand " + brand + ", not " + config.brand_id);
    const auto signed_version = parse_semver(version);
    if (!signed_version) return fail("the signed release's version is not valid: " + version);
    const auto current = parse_semver(config.current_version);
    if (!current) return fail("invalid current version: " + current.error());
    // Refuses equal versions as well as older ones: when running 1.3.0, a signed 1.3.0 stops here
    // and 1.4.0 goes on.
    if (compare_semver(*signed_version, *current) <= 0)
        return fail("the signed release " + version + " is not newer than the running " +
                    config.current_version);
    // Compared as text, so the signed version must be spelled just as the manifest spells it.
    if (version != offered_version)
        return fail("the signed release is " + version + ", not the offered " +
                    std::string(offered_version));
    return Unit{};
}

// No update becomes JSON null. An update without notes keeps the "notes" key with a null value.
ordered_json to_json(const std::optional<UpdateInfo>& info) {
    if (!info) return nullptr;
    ordered_json j = ordered_json::object();
    j["version"] = info->version;
    j["notes"] = info->notes ? ordered_json(*info->notes) : ordered_json(nullptr);
    return j;
}

std::optional<UpdateInfo> Updates::get() const {
    std::lock_guard lock(mu_);
    return info_;
}

// Compares and replaces under one lock and reports whether anything changed, so finding the same
// offer again is not announced twice.
bool Updates::store(const std::optional<UpdateInfo>& info) {
    std::lock_guard lock(mu_);
    const bool changed = info_ != info;
    info_ = info;
    return changed;
}

Updater::Updater(UpdaterConfig config, Shell& shell, UpdaterHooks hooks)
    : config_(std::move(config)), shell_(shell), hooks_(std::move(hooks)) {}

Updater::~Updater() {
    {
        // Setting the flag under mu_ keeps wait_for from testing it, missing the notification and
        // then sleeping its full delay.
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    worker_.stop();
}

// Finds a bad key, version or endpoint before any network traffic.
Status Updater::ready() const {
    if (auto key = parse_minisign_public_key(config_.public_key); !key) return Error{key.error()};
    if (auto v = parse_semver(config_.current_version); !v)
        return fail("invalid current version: " + v.error());
    return check_scheme(config_.endpoint, config_.allow_http);
}

// Has three outcomes: an error, an empty optional when nothing newer is offered, or the manifest.
// The sink accepts everything, since http_get enforces the size limit.
Result<std::optional<UpdateManifest>> Updater::fetch_manifest() {
    std::string body;
    const std::function<bool(std::span<const char>)> sink = [&body](std::span<const char> d) {
        body.append(d.data(), d.size());
        return true;
    };
    if (auto ok = http_get(config_, config_.endpoint, config_.max_manifest_bytes,
                           config_.manifest_timeout, stopping_, sink);
        !ok)
        return Error{ok.error()};
    auto manifest = parse_update_manifest(body, config_.platform);
    if (!manifest) return Error{manifest.error()};
    const auto current = parse_semver(config_.current_version);
    if (!current) return fail("invalid current version: " + current.error());
    if (!offers_update(*manifest, *current)) return std::optional<UpdateManifest>();
    return std::optional<UpdateManifest>(std::move(*manifest));
}

Result<std::optional<UpdateInfo>> Updater::check_for_update() {
    if (auto ok = ready(); !ok) return Error{ok.error()};
    auto manifest = fetch_manifest();
    if (!manifest) return fail("Güncelleme denetlenemedi: " + manifest.error());
    std::optional<UpdateInfo> info;
    if (*manifest) info = UpdateInfo{(*manifest)->version, (*manifest)->notes};
    // store() has to come first in this condition: with no update it still runs and clears an
    // earlier offer, just without an announcement.
    if (updates_.store(info) && info) {
        const std::string title = "Yeni sürüm hazır: " + info->version;
        const std::string body = "Güncellemek için uygulamayı aç.";
        if (shell_.window_exists())
            shell_.emit("update-available", to_json(info));
        else if (hooks_.notify)
            hooks_.notify(title, body);
        else
            shell_.notify(title, body);
    }
    return info;
}

Status Updater::install_update() {
    // A second install fails at once instead of waiting and then repeating the first.
    std::unique_lock install(install_mu_, std::try_to_lock);
    if (!install.owns_lock())
        return fail("Güncelleme kurulamadı: an update is already being installed");
    if (auto ok = ready(); !ok) return ok;
    // Fetched anew because the stored UpdateInfo is filled with the version and notes only, while
    // the install also needs the address and signature.
    auto manifest = fetch_manifest();
    if (!manifest) return fail("Güncelleme denetlenemedi: " + manifest.error());
    if (!*manifest) return fail("Yüklenecek yeni bir sürüm yok.");
    if (!config_.update_elsewhere.empty()) return fail(config_.update_elsewhere);
    const UpdateManifest& release = **manifest;

    // The download goes to a temporary file, never whole into memory.
    auto file = DownloadFile::create();
    if (!file) return fail("Güncelleme indirilemedi: " + file.error());
    const std::function<bool(std::span<const char>)> sink = [&file](std::span<const char> d) {
        return file->write(d);
    };
    if (auto ok = http_get(config_, release.url, config_.max_archive_bytes,
                           config_.download_timeout, stopping_, sink);
        !ok)
        return fail("Güncelleme indirilemedi: " + ok.error());
    if (auto ok = file->finish(); !ok) return fail("Güncelleme indirilemedi: " + ok.error());
    // Only the path is copied; file must stay in scope until the install is done, as its
    // destructor deletes the archive.
    const fs::path archive = file->path();

    // Recorded before disconnect_all changes the states, so that a failed install can reconnect
    // these bots. Stopped and failed ones are left as they were.
    std::vector<std::string> active;
    if (hooks_.statuses) {
        for (const auto& [id, status] : hooks_.statuses()) {
            if (status.state != BotState::stopped && status.state != BotState::error)
                active.push_back(id);
        }
    }
    if (hooks_.disconnect_all) hooks_.disconnect_all();
    wait_for(config_.settle);

    // Gathers the failures of all three steps into one result, so the reconnect below covers each
    // of them. The order matters: the comment is taken from the verified signature, and nothing is
    // unpacked before both have passed.
    const auto installed = [&]() -> Status {
        auto verified = verify_minisign(config_.public_key, release.signature, archive);
        if (!verified) return Error{verified.error()};
        if (auto ok = check_release_comment(verified->trusted_comment, config_, release.version);
            !ok)
            return ok;
        return install_release(config_, archive);
    }();
    if (!installed) {
        if (hooks_.connect) {
            for (const auto& id : active)
                hooks_.connect(id);
        }
        return fail("Güncelleme kurulamadı: " + installed.error());
    }
    finish_install(shell_, hooks_);
    return Unit{};
}

// True when the whole delay went by, false when the program began to close; the predicate also
// absorbs spurious wakeups.
bool Updater::wait_for(std::chrono::milliseconds delay) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

void Updater::periodic_check() {
    auto result = check_for_update();
    // An error during shutdown is usually just the cancelled transfer, so it is not printed.
    if (!result && !stopping_) std::fprintf(stderr, "%s\n", result.error().c_str());
    // Scheduled only after the check has ended, also when it failed, so periodic checks never
    // overlap and one error does not end the loop.
    worker_.after(config_.check_interval, [this] { periodic_check(); });
}

void Updater::start_loop() {
    // Makes a second call do nothing; otherwise two chains of checks would run side by side.
    if (loop_started_.exchange(true)) return;
    worker_.after(config_.first_check, [this] { periodic_check(); });
}

// Returns false for a name it does not know, without calling reply. The status is answered at
// once, while check and install do network work and reply later from worker_'s task.
bool Updater::handle_command(const std::string& name,
                             const std::function<void(Result<ordered_json>)>& reply) {
    if (name == "update_status") {
        reply(to_json(status()));
        return true;
    }
    if (name == "update_check") {
        worker_.post([this, reply] {
            auto r = check_for_update();
            if (r)
                reply(to_json(*r));
            else
                reply(Error{r.error()});
        });
        return true;
    }
    if (name == "update_install") {
        worker_.post([this, reply] {
            auto r = install_update();
            if (r)
                reply(ordered_json(nullptr));
            else
                reply(Error{r.error()});
        });
        return true;
    }
    return false;
}

// The hooks hold plain pointers to the core and the bridge, and the command handler one to the
// updater, so those objects must outlive their use here.
void start_updater(AppState& app, UpdaterConfig config) {
    UpdaterHooks hooks;
    CoreHandle* core = app.core.get();
    hooks.statuses = [core] { return core->statuses(); };
    hooks.disconnect_all = [core] { core->disconnect_all(); };
    hooks.connect = [core](const std::string& id) { core->connect(id); };
    // The desktop's notification and the webhook's.
    Bridge* bridge = app.bridge.get();
    hooks.notify = [bridge](const std::string& title, const std::string& body) {
        bridge->announce(title, body);
    };
    app.updater = std::make_shared<Updater>(std::move(config), app.shell, std::move(hooks));
    Updater* updater = app.updater.get();
    app.update_commands = [updater](const std::string& name, const nlohmann::json&,
                                    std::function<void(CommandResult)> reply) {
        return updater->handle_command(name, reply);
    };
    // Started last, when the hooks that a check may call are in place.
    updater->start_loop();
}

}  // namespace afk::app
