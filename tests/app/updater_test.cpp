// The updater against a loopback HTTP server: manifests, releases (a .tar.gz
// on Linux, an installer made by makensis on Windows) and their signatures
// made here with the real minisign tool.
#include "afk/app/updater.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "afk/app/app.hpp"
#include "afk/app/minisign.hpp"
#include "afk/base64.hpp"
#include "http_fixture.hpp"
#include "minisign_tool.hpp"
#include "recording_shell.hpp"
#include "test_brand.hpp"

namespace afk::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpFixture;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string base64(const std::string& text) {
    return afk::encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The manifest entry of the other platform, which the updater must pass over.
#ifdef _WIN32
constexpr const char* kOtherPlatform = "linux-x86_64";
#else
constexpr const char* kOtherPlatform = "windows-x86_64";
#endif

#ifndef _WIN32
struct Entry {
    std::string name;
    unsigned type = AE_IFREG;
    std::string data;  // file contents, or a link's target
    unsigned mode = 0644;
};

// A .tar.gz written with libarchive, so that it can hold what tar refuses to
// write (absolute names, devices).
std::string make_archive(const std::vector<Entry>& entries) {
    std::vector<char> out(1 << 20);
    std::size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.c_str());
        archive_entry_set_filetype(ae, e.type);
        archive_entry_set_perm(ae, e.mode);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(ae, e.data.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(ae, 0x0103);
        if (e.type == AE_IFREG) archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        archive_write_header(a, ae);
        if (e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(out.data(), used);
}

// Named as tar writes them for "-C stage .".
const std::vector<Entry> kRelease = {
    {"./", AE_IFDIR, "", 0755},
    {"./bin/", AE_IFDIR, "", 0755},
    {"./bin/tarn-afk-client", AE_IFREG, "new program", 0755},
    {"share/tarn/ui/index.html", AE_IFREG, "<html>", 0644},
    {"share/tarn/current", AE_IFLNK, "ui/index.html", 0777},
};

// What a release offers: an archive of kRelease.
std::string release_bytes() {
    return make_archive(kRelease);
}
constexpr const char* kReleasePath = "/rel.tar.gz";
#else
// What a release offers: an installer that only writes its arguments to the
// file named by TARN_INSTALLER_RECORD.
std::string release_bytes() {
    return read_text(TARN_TEST_INSTALLER);
}
constexpr const char* kReleasePath = "/setup.exe";
#endif

struct Calls {
    std::mutex mu;
    std::vector<std::string> log;  // "disconnect_all", "connect:<id>"
    void add(std::string s) {
        std::lock_guard lock(mu);
        log.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return log;
    }
};

BotStatus in_state(BotState s) {
    BotStatus st;
    st.state = s;
    return st;
}

class UpdaterTest : public test::MinisignSuite {
  protected:
    static void SetUpTestSuite() { make_keys({"release", "other"}); }

    // The trusted comment the release scripts sign a release of `version` with.
    static std::string comment_for(const std::string& version) {
        return "tarn-afk-client " + version + " " + std::string(kUpdatePlatform) + " test";
    }

    // The Base64 signature file of `bytes` by key `key`, with the trusted
    // comment `comment` (empty: minisign's own).
    static std::string sign(const std::string& bytes, const char* key, const std::string& comment) {
        const fs::path file = dir_ / "payload";
        write_text(file, bytes);
        run("-S -s " + key_file(key, ".key") + " -m " + test::tool_path(file) + " -x " +
            test::tool_path(file) + ".minisig" +
            (comment.empty() ? "" : " -t \"" + comment + "\""));
        return base64(read_text(dir_ / "payload.minisig"));
    }

    void SetUp() override {
        root_ = fs::temp_directory_path() / ("afk-updater-" + new_uuid_v4());
        fs::create_directories(root_ / "prefix" / "bin");
        write_text(root_ / "prefix" / "bin" / "tarn-afk-client", "old program");
        config_.endpoint = http_.url("/download/afk/test/latest.json");
        config_.public_key = base64(read_text(dir_ / "release.pub"));
        config_.allow_http = true;
        config_.settle = std::chrono::milliseconds(1);
        config_.install_prefix = root_ / "prefix";
        config_.brand_id = "test";
        hooks_.statuses = [this] { return statuses_; };
        hooks_.disconnect_all = [this] { calls_.add("disconnect_all"); };
        hooks_.connect = [this](const std::string& id) { calls_.add("connect:" + id); };
        hooks_.exit_program = [this] { calls_.add("exit"); };
    }
    void TearDown() override { fs::remove_all(root_); }

    Updater make() { return Updater(config_, shell_, hooks_); }

    void offer(const std::string& version, json notes = "Yenilikler",
               const std::string& archive_path = "/rel.tar.gz", std::string signature = {}) {
        json m = {{"version", version},
                  {"notes", notes},
                  {"pub_date", "2025-03-07T12:00:00Z"},
                  {"platforms",
                   {{std::string(kUpdatePlatform),
                     {{"url", http_.url(archive_path)}, {"signature", signature}}},
                    {kOtherPlatform, {{"url", "https://x/y"}, {"signature", "x"}}}}}};
        http_.set("/download/afk/test/latest.json", {200, m.dump(), {}});
    }

    // Offers `version` with `bytes` as its release, with the signature of
    // `signed_bytes` (the same unless a test tampers with them) by `key`,
    // its trusted comment the release scripts' for `version` unless given.
    void offer_release(const std::string& bytes, const char* key = "release",
                       std::optional<std::string> signed_bytes = std::nullopt,
                       const std::string& version = "1.1.0",
                       std::optional<std::string> comment = std::nullopt) {
        http_.set(kReleasePath, {200, bytes, {}});
        offer(version, "Yenilikler", kReleasePath,
              sign(signed_bytes.value_or(bytes), key, comment.value_or(comment_for(version))));
    }

    std::vector<std::string> tree() {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root_ / "prefix"))
            names.push_back(e.path().lexically_relative(root_ / "prefix").string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    HttpFixture http_;
    RecordingShell shell_;
    UpdaterConfig config_;
    UpdaterHooks hooks_;
    Calls calls_;
    std::vector<std::pair<std::string, BotStatus>> statuses_;
};

TEST(UpdaterDefaults, EndpointKeyAndVersion) {
    Brand brand;
    brand.id = "tarnhold";
    const UpdaterConfig c = default_updater_config(brand);
    EXPECT_EQ(c.endpoint, "https://dl.tarnafk.net/download/afk/tarnhold/latest.json");
    EXPECT_EQ(c.current_version, "1.0.0");
    EXPECT_EQ(c.brand_id, "tarnhold");
#ifdef _WIN32
    EXPECT_EQ(c.platform, "windows-x86_64");
    EXPECT_EQ(c.installer_arguments, "/passive /update");
#elif defined(__aarch64__)
    EXPECT_EQ(c.platform, "linux-aarch64");
#else
    EXPECT_EQ(c.platform, "linux-x86_64");
#endif
    EXPECT_FALSE(c.allow_http);
    EXPECT_EQ(c.public_key,
              base64(read_text(fs::path(TARN_SOURCE_DIR) / "packaging" / "update-key.pub")));
    EXPECT_TRUE(parse_minisign_public_key(c.public_key));
}

TEST_F(UpdaterTest, EachChangeIsAnnouncedOnce) {
    Updater u = make();
    EXPECT_EQ(to_json(u.status()), nullptr);
    offer("1.1.0", "Yenilikler");
    auto found = u.check_for_update();
    ASSERT_TRUE(found) << found.error();
    const auto expected =
        nlohmann::ordered_json::parse(R"({"version":"1.1.0","notes":"Yenilikler"})");
    EXPECT_EQ(to_json(*found).dump(), expected.dump());  // key order too
    EXPECT_EQ(to_json(u.status()).dump(), expected.dump());
    ASSERT_TRUE(u.check_for_update());  // found again: no second event
    ASSERT_EQ(shell_.events().size(), 1u);
    EXPECT_EQ(shell_.events()[0].name, "update-available");
    EXPECT_EQ(shell_.events()[0].payload.dump(), expected.dump());

    offer("1.1.0", nullptr);  // same version, notes changed
    ASSERT_TRUE(u.check_for_update());
    ASSERT_EQ(shell_.events().size(), 2u);
    EXPECT_EQ(shell_.events()[1].payload.dump(), R"({"version":"1.1.0","notes":null})");

    shell_.window = false;  // tray only: a notification instead
    offer("1.2.0");
    ASSERT_TRUE(u.check_for_update());
    ASSERT_EQ(shell_.notifications().size(), 1u);
    EXPECT_EQ(shell_.notifications()[0].title, "Yeni sürüm hazır: 1.2.0");
    EXPECT_EQ(shell_.notifications()[0].body, "Güncellemek için uygulamayı aç.");

    shell_.window = true;
    offer("1.0.0");  // withdrawn: stored as none, announced to nobody
    found = u.check_for_update();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);
    EXPECT_FALSE(u.status());
    EXPECT_EQ(shell_.events().size(), 2u);
    EXPECT_EQ(shell_.notifications().size(), 1u);
}

TEST_F(UpdaterTest, FailedChecksKeepTheLastResult) {
    Updater u = make();
    offer("1.1.0");
    ASSERT_TRUE(u.check_for_update());
    const std::string prefix = "Güncelleme denetlenemedi: ";
    struct Case {
        const char* what;
        HttpFixture::Route manifest;
        std::string error;  // expected after the prefix (start of it)
    };
    const Case cases[] = {
        {"missing", {404, "", {}}, "the server answered with HTTP status 404"},
        {"not json", {200, "<html>", {}}, ""},
        {"bad date",
         {200, R"({"version":"2.0.0","pub_date":"yesterday","url":"u","signature":"s"})", {}},
         "invalid value for `pub_date`: "},
        {"no entry for us",
         {200,
          R"({"version":"2.0.0","platforms":{")" + std::string(kOtherPlatform) +
              R"(":{"url":"u","signature":"s"}}})",
          {}},
         "the platform `" + std::string(kUpdatePlatform) + "` is not in `platforms`"},
        {"too large", {200, std::string(300 * 1024, ' '), {}}, "the response is larger than"},
        {"redirect loop",
         {302, "", http_.url("/download/afk/test/latest.json")},
         "more than 3 redirects"},
    };
    for (const auto& c : cases) {
        http_.set("/download/afk/test/latest.json", c.manifest);
        auto r = u.check_for_update();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().rfind(prefix + c.error, 0), 0u) << c.what << ": " << r.error();
        ASSERT_TRUE(u.status()) << c.what;
        EXPECT_EQ(u.status()->version, "1.1.0");
    }
    EXPECT_EQ(shell_.events().size(), 1u);

    config_.allow_http = false;  // plain http is refused before any request
    Updater strict = make();
    auto r = strict.check_for_update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "only https addresses are allowed: " + config_.endpoint);
    config_.public_key = "nonsense";
    EXPECT_FALSE(make().check_for_update());
}

TEST_F(UpdaterTest, InstallWithNothingNewOrAFailedDownloadLeavesTheAccounts) {
    statuses_ = {{"a", in_state(BotState::online)}};
    Updater u = make();
    offer("1.0.0");
    EXPECT_EQ(u.install_update().error(), "Yüklenecek yeni bir sürüm yok.");
    offer("1.1.0", "x", "/missing.tar.gz", "sig");
    auto r = u.install_update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Güncelleme indirilemedi: the server answered with HTTP status 404");
    http_.set("/huge.tar.gz", {200, std::string(2048, 'x'), {}});
    config_.max_archive_bytes = 1024;
    offer("1.1.0", "x", "/huge.tar.gz", "sig");
    EXPECT_EQ(make().install_update().error(),
              "Güncelleme indirilemedi: the response is larger than 1024 bytes");
    EXPECT_TRUE(calls_.get().empty());
    EXPECT_EQ(shell_.restarts, 0);
    EXPECT_FALSE(u.status());  // an install never touches the announced state
}

// A server that goes silent, or sends a byte now and then, is given up once a
// window passes below the rate, not when the download's time is up.
TEST_F(UpdaterTest, StalledOrTricklingDownloadIsGivenUp) {
    statuses_ = {{"a", in_state(BotState::online)}};
    config_.low_speed_window = std::chrono::seconds(1);
    config_.download_timeout = std::chrono::seconds(15);
    for (auto interval : {std::chrono::milliseconds(300), std::chrono::milliseconds(20'000)}) {
        http_.set(kReleasePath, {200, std::string(4096, 'x'), {}, interval});
        offer("1.1.0", "x", kReleasePath, "sig");
        auto r = make().install_update();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "Güncelleme indirilemedi: the transfer stalled: less than 1024 bytes/s for 1 s")
            << interval.count();
    }
    EXPECT_TRUE(calls_.get().empty());
}

TEST_F(UpdaterTest, BadSignatureReconnectsTheActiveAccountsInOrder) {
    statuses_ = {{"c", in_state(BotState::waiting)}, {"a", in_state(BotState::online)},
                 {"s", in_state(BotState::stopped)}, {"e", in_state(BotState::error)},
                 {"q", in_state(BotState::queued)},  {"n", in_state(BotState::navigating)}};
    offer_release(release_bytes(), "other");
    auto r = make().install_update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Güncelleme kurulamadı: signature was made with key", 0), 0u)
        << r.error();
    EXPECT_EQ(calls_.get(), (std::vector<std::string>{"disconnect_all", "connect:c", "connect:a",
                                                      "connect:q", "connect:n"}));
    EXPECT_EQ(read_text(root_ / "prefix" / "bin" / "tarn-afk-client"), "old program");
    EXPECT_EQ(shell_.restarts, 0);
}

#ifndef _WIN32
TEST_F(UpdaterTest, GoodArchiveLandsAndRestarts) {
    statuses_ = {{"a", in_state(BotState::online)}};
    offer_release(release_bytes());
    Updater u = make();
    auto r = u.install_update();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(calls_.get(), std::vector<std::string>{"disconnect_all"});
    EXPECT_EQ(shell_.restarts, 1);
    const fs::path prefix = root_ / "prefix";
    EXPECT_EQ(read_text(prefix / "bin" / "tarn-afk-client"), "new program");
    EXPECT_EQ(fs::status(prefix / "bin" / "tarn-afk-client").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(read_text(prefix / "share" / "tarn" / "current"), "<html>");
    EXPECT_EQ(tree(), (std::vector<std::string>{"bin", "bin/tarn-afk-client", "share", "share/tarn",
                                                "share/tarn/current", "share/tarn/ui",
                                                "share/tarn/ui/index.html"}));
}

TEST_F(UpdaterTest, PackageInstallIsAnnouncedButLeftToThePackageManager) {
    EXPECT_EQ(update_elsewhere_text(config_), "");
    fs::create_directories(root_ / "prefix" / "share" / "tarn-afk-client");
    write_text(root_ / "prefix" / "share" / "tarn-afk-client" / "package", "deb\n");
    config_.update_elsewhere = update_elsewhere_text(config_);
    EXPECT_EQ(config_.update_elsewhere,
              "Bu kurulum sistemin paket yöneticisiyle güncellenir: yeni sürümün paketini "
              "paket yöneticisiyle kur.");
    statuses_ = {{"a", in_state(BotState::online)}};
    offer_release(release_bytes());
    Updater u = make();
    auto found = u.check_for_update();
    ASSERT_TRUE(found && *found);
    ASSERT_EQ(shell_.events().size(), 1u);  // announced as for any install
    EXPECT_EQ(shell_.events()[0].name, "update-available");
    EXPECT_EQ(u.install_update().error(), config_.update_elsewhere);
    EXPECT_EQ(http_.hits(kReleasePath), 0);
    EXPECT_TRUE(calls_.get().empty());
    EXPECT_EQ(read_text(root_ / "prefix" / "bin" / "tarn-afk-client"), "old program");
    EXPECT_EQ(shell_.restarts, 0);
}

TEST_F(UpdaterTest, UnpackRefusesEntriesLeavingTheTreeAndRenamesNothing) {
    const Entry good{"bin/tarn-afk-client", AE_IFREG, "new program", 0755};
    struct Case {
        Entry bad;
        std::string error;
    };
    const Case cases[] = {
        {{"../evil", AE_IFREG, "x"}, "path leaving the tree in the archive: ../evil"},
        {{"share/../../evil", AE_IFREG, "x"}, "path leaving the tree in the archive"},
        {{"/tmp/evil", AE_IFREG, "x"}, "absolute path in the archive: /tmp/evil"},
        {{"bin/up", AE_IFLNK, "../../etc"}, "link leaving the tree in the archive: bin/up"},
        {{"bin/abs", AE_IFLNK, "/etc/passwd"}, "link leaving the tree in the archive: bin/abs"},
        {{"bin/tty", AE_IFCHR, ""}, "device, pipe or socket in the archive: bin/tty"},
        {{"bin/fifo", AE_IFIFO, ""}, "device, pipe or socket in the archive: bin/fifo"},
        {{"bin/tarn-afk-client/x", AE_IFREG, "x"}, "entry below a file or link in the archive"},
    };
    const fs::path archive = root_ / "r.tar.gz";
    for (const auto& c : cases) {
        write_text(archive, make_archive({good, c.bad}));
        auto r = unpack_release(archive, root_ / "prefix", 1 << 20, 100);
        ASSERT_FALSE(r) << c.bad.name;
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        EXPECT_EQ(read_text(root_ / "prefix" / "bin" / "tarn-afk-client"), "old program");
        EXPECT_EQ(tree(), (std::vector<std::string>{"bin", "bin/tarn-afk-client"})) << c.bad.name;
    }
    EXPECT_FALSE(fs::exists(root_ / "evil"));

    // Links each inside by itself that lead out together, whichever comes
    // first; links that lead on forever.
    struct Chain {
        std::vector<Entry> entries;
        std::string error;
    };
    const Chain chains[] = {
        {{{"d/m", AE_IFLNK, ".."}, {"d/l", AE_IFLNK, "m/../.."}}, "d/l"},
        {{{"d/l", AE_IFLNK, "m/../.."}, {"d/m", AE_IFLNK, ".."}}, "d/l"},
        {{{"d/a", AE_IFLNK, "b/x"}, {"d/b", AE_IFLNK, "a"}}, "d/a"},
    };
    for (const auto& c : chains) {
        write_text(archive, make_archive(c.entries));
        auto r = unpack_release(archive, root_ / "prefix", 1 << 20, 100);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), "link leaving the tree in the archive: " + c.error);
        EXPECT_EQ(tree(), (std::vector<std::string>{"bin", "bin/tarn-afk-client", "d"}));
    }
    fs::remove(root_ / "prefix" / "d");
    // A link inside through others stays.
    write_text(archive,
               make_archive({{"d/m", AE_IFLNK, ".."}, {"d/l", AE_IFLNK, "m/bin/tarn-afk-client"}}));
    ASSERT_TRUE(unpack_release(archive, root_ / "prefix", 1 << 20, 100));
    EXPECT_EQ(read_text(root_ / "prefix" / "d" / "l"), "old program");
    fs::remove_all(root_ / "prefix" / "d");

    // A link already on disk is not written through, nor led through.
    fs::create_directory_symlink(root_, root_ / "prefix" / "share");
    write_text(archive, make_archive({{"share/evil", AE_IFREG, "x"}}));
    auto r = unpack_release(archive, root_ / "prefix", 1 << 20, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("not a directory on disk", 0), 0u) << r.error();
    write_text(archive, make_archive({{"bin/up", AE_IFLNK, "../share"}}));
    EXPECT_EQ(unpack_release(archive, root_ / "prefix", 1 << 20, 100).error(),
              "link leaving the tree in the archive: bin/up");
    fs::remove(root_ / "prefix" / "share");

    // Limits, and a damaged archive.
    write_text(archive, make_archive(kRelease));
    EXPECT_EQ(unpack_release(archive, root_ / "prefix", 5, 100).error(),
              "the archive unpacks to more than 5 bytes");
    EXPECT_EQ(unpack_release(archive, root_ / "prefix", 1 << 20, 2).error(),
              "the archive has more than 2 entries");
    const std::string whole = read_text(archive);
    write_text(archive, whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(unpack_release(archive, root_ / "prefix", 1 << 20, 100));
    EXPECT_EQ(tree(), (std::vector<std::string>{"bin", "bin/tarn-afk-client"}));
}
#else
// The installer's record of its arguments, once it has run (at most 20 s).
std::optional<std::string> recorded(const fs::path& record, int tries = 200) {
    for (int i = 0; i < tries && !fs::exists(record); ++i)
        Sleep(100);
    if (!fs::exists(record)) return std::nullopt;
    return read_text(record);
}

TEST_F(UpdaterTest, GoodInstallerStartsPassiveAndEndsTheProgram) {
    const fs::path record = root_ / "installer-args.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARN_INSTALLER_RECORD", record.c_str()));
    statuses_ = {{"a", in_state(BotState::online)}, {"s", in_state(BotState::stopped)}};
    offer_release(release_bytes());
    auto r = make().install_update();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(calls_.get(), (std::vector<std::string>{"disconnect_all", "exit"}));
    EXPECT_EQ(recorded(record).value_or("(not started)"), "/passive /update");
    EXPECT_EQ(shell_.restarts, 0);
}

TEST_F(UpdaterTest, TamperedOrForeignInstallerIsNotStarted) {
    const fs::path record = root_ / "installer-args.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARN_INSTALLER_RECORD", record.c_str()));
    statuses_ = {{"a", in_state(BotState::online)}};
    std::string tampered = release_bytes();
    tampered[tampered.size() / 2] ^= 1;
    struct Case {
        const char* what;
        std::string bytes;
        const char* key;
        std::string signed_bytes;
        std::string error;
    };
    const Case cases[] = {
        {"another key", release_bytes(), "other", release_bytes(),
         "Güncelleme kurulamadı: signature was made with key"},
        {"changed bytes", tampered, "release", release_bytes(),
         "Güncelleme kurulamadı: signature verification failed: the file does not match its "
         "signature"},
    };
    for (const auto& c : cases) {
        calls_.log.clear();
        offer_release(c.bytes, c.key, c.signed_bytes);
        auto r = make().install_update();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.what << ": " << r.error();
        EXPECT_EQ(calls_.get(), (std::vector<std::string>{"disconnect_all", "connect:a"}))
            << c.what;
    }
    EXPECT_FALSE(recorded(record, 10)) << "an installer was started";
}
#endif

// Whoever serves the manifest chooses the file and the version it claims;
// only the signed comment says what the file is.
TEST_F(UpdaterTest, SignedCommentMustNameANewerReleaseOfThisProgram) {
#ifdef _WIN32
    const fs::path record = root_ / "installer-args.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARN_INSTALLER_RECORD", record.c_str()));
#endif
    statuses_ = {{"a", in_state(BotState::online)}};
    const std::string ours(kUpdatePlatform), other(kOtherPlatform);
    struct Case {
        const char* what;
        std::string offered;
        std::string comment;
        std::string error;  // after "Güncelleme kurulamadı: "
    };
    const std::string not_ours =
        "the signature's trusted comment does not name a "
        "tarn-afk-client release: ";
    const Case cases[] = {
        {"an old release offered as new", "9.9.9", comment_for("1.0.0"),
         "the signed release 1.0.0 is not newer than the running 1.0.0"},
        {"an older one", "9.9.9", comment_for("0.9.0"),
         "the signed release 0.9.0 is not newer than the running 1.0.0"},
        {"another newer one", "9.9.9", comment_for("1.2.0"),
         "the signed release is 1.2.0, not the offered 9.9.9"},
        {"the other platform's", "1.1.0", "tarn-afk-client 1.1.0 " + other + " test",
         "the signed release is for " + other + ", not " + ours},
        {"another brand's", "1.1.0", "tarn-afk-client 1.1.0 " + ours + " tarnhold",
         "the signed release is for the brand tarnhold, not test"},
        {"another product's", "1.1.0", "tarn-afk-tools 1.1.0 " + ours + " test",
         not_ours + "\"tarn-afk-tools 1.1.0 " + ours + " test\""},
        {"no brand", "1.1.0", "tarn-afk-client 1.1.0 " + ours,
         not_ours + "\"tarn-afk-client 1.1.0 " + ours + "\""},
        {"a field too many", "1.1.0", comment_for("1.1.0") + " x",
         not_ours + "\"" + comment_for("1.1.0") + " x\""},
        {"minisign's own comment", "1.1.0", "", not_ours + "\"timestamp:"},
    };
    for (const auto& c : cases) {
        calls_.log.clear();
        offer_release(release_bytes(), "release", std::nullopt, c.offered, c.comment);
        auto r = make().install_update();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().rfind("Güncelleme kurulamadı: " + c.error, 0), 0u)
            << c.what << ": " << r.error();
        EXPECT_EQ(calls_.get(), (std::vector<std::string>{"disconnect_all", "connect:a"}))
            << c.what;
    }
#ifndef _WIN32
    EXPECT_EQ(read_text(root_ / "prefix" / "bin" / "tarn-afk-client"), "old program");
#else
    EXPECT_FALSE(recorded(record, 10)) << "an installer was started";
#endif
    EXPECT_EQ(shell_.restarts, 0);
}

TEST_F(UpdaterTest, LoopChecksAfterItsDelayAndStopsAtOnce) {
    offer("1.1.0");
    config_.first_check = std::chrono::milliseconds(10);
    config_.check_interval = std::chrono::hours(6);
    {
        Updater u = make();
        u.start_loop();
        for (int i = 0; i < 500 && !u.status(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(u.status());
        EXPECT_EQ(shell_.events().size(), 1u);
    }  // must not wait out the six hours
    EXPECT_EQ(http_.hits("/download/afk/test/latest.json"), 1);
}

// The commands through the application, with a real runtime whose accounts
// fail against a closed port and keep retrying.
TEST_F(UpdaterTest, CommandsThroughTheApplication) {
    AppOptions options;
    options.brand = test::closed_port_brand();
    options.data_dir = root_ / "data";
    auto started = start_app(shell_, options);
    ASSERT_TRUE(started) << started.error();
    auto app = std::move(*started);
    config_.first_check = std::chrono::hours(1);
    config_.settle = std::chrono::milliseconds(300);  // the sessions really stop
    start_updater(*app, config_);

    std::mutex mu;
    std::condition_variable cv;
    std::optional<CommandResult> answer;
    const auto call = [&](const std::string& name) {
        {
            std::lock_guard lock(mu);
            answer.reset();
        }
        dispatch_async(*app, name, json::object(), [&](CommandResult r) {
            std::lock_guard lock(mu);
            answer = std::move(r);
            cv.notify_all();
        });
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }))
            << name;
        return answer.value_or(CommandResult(Error{"no answer"}));
    };
    const auto state_of = [&](const std::string& id) {
        for (const auto& [i, s] : app->core->statuses())
            if (i == id) return s.state;
        return BotState::stopped;
    };

    std::vector<std::string> ids;
    for (const char* name : {"Alpha", "Bravo"}) {
        json input = {{"username", name},
                      {"password", "pw"},
                      {"targetId", "lobby"},
                      {"autoReconnect", true},
                      {"afterCommands", json::array()}};
        auto saved = dispatch(*app, "account_save", {{"input", input}});
        ASSERT_TRUE(saved) << saved.error();
        ids.push_back((*saved)["id"]);
    }
    ASSERT_TRUE(dispatch(*app, "bot_connect", {{"id", ids[0]}}));
    for (int i = 0; i < 500 && state_of(ids[0]) == BotState::stopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(state_of(ids[0]), BotState::stopped);

    EXPECT_EQ(*call("update_status"), nullptr);
    offer_release(release_bytes(), "other");
    auto checked = call("update_check");
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["version"], "1.1.0");
    EXPECT_EQ(*call("update_status"), *checked);

    auto installed = call("update_install");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().rfind("Güncelleme kurulamadı: ", 0), 0u);
    // Reconnected: the active account runs again, the other stays stopped.
    for (int i = 0; i < 500 && state_of(ids[0]) == BotState::stopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(state_of(ids[0]), BotState::stopped);
    EXPECT_EQ(state_of(ids[1]), BotState::stopped);
    EXPECT_EQ(shell_.restarts, 0);
    app.reset();  // the updater stops before the runtime
}

}  // namespace
}  // namespace afk::app
