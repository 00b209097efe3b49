// The Windows shell's parts that need no display: the WebView2 runtime lookup
// in the registry (both views) and folders of its own, the Run value, the
// fixed-size text fields of the tray.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "autostart.hpp"
#include "webview_runtime.hpp"
#include "win_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarn::shell;

constexpr const wchar_t* kStable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kBeta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

// Where a registration is written: per user, or per machine in one of the
// registry's two views.
enum class Hive { user, machine32, machine64 };

struct Install {
    Hive hive;
    std::wstring pv;
    const wchar_t* channel = kStable;
    bool with_dll = true;
    bool client_state = true;          // the "EBWebView" value of the client state
    std::wstring folder_version = {};  // the version folder, when it is not pv's
};
struct Policy {
    Hive hive;  // user, or machine64: HKLM\SOFTWARE\Policies is shared by both views
    std::wstring name;
    std::wstring value_name;
    std::wstring data;
};

// Keys under HKLM\SOFTWARE and HKCU\Software of this test's own (with
// the real registry's view redirection), and a folder, removed at the end.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto pid = std::to_wstring(GetCurrentProcessId());
        tree_ = L"TarnAfkTest\\" + pid;
        where_.machine_software = L"SOFTWARE\\" + tree_;
        where_.user_software = L"Software\\" + tree_;
        where_.program = L"tarn-afk-client.exe";
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        dir_ = fs::path(tmp) / (L"tarn-webview-" + pid);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TarnAfkTest");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TarnAfkTest");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\TarnAfkTest");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void set(Hive hive, const std::wstring& subkey, const wchar_t* name, const std::wstring& text) {
        const bool machine = hive != Hive::user;
        const REGSAM view = hive == Hive::machine32   ? KEY_WOW64_32KEY
                            : hive == Hive::machine64 ? KEY_WOW64_64KEY
                                                      : 0;
        const std::wstring key =
            (machine ? where_.machine_software : where_.user_software) + subkey;
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key.c_str(), 0,
                                  nullptr, 0, KEY_SET_VALUE | view, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(h);
    }

    // As the runtime's updater leaves it: the version folder with the client
    // library, its version ("pv") and location under the client key, the
    // version folder under the client state. Returns the library's path.
    fs::path install(const Install& in, int n) {
        const fs::path location = dir_ / std::to_wstring(n);
        const fs::path folder = location / (in.folder_version.empty() ? in.pv : in.folder_version);
        const fs::path dll = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
        if (in.with_dll) {
            fs::create_directories(dll.parent_path());
            std::ofstream(dll) << "MZ";
        }
        const std::wstring update = L"\\Microsoft\\EdgeUpdate\\";
        set(in.hive, update + L"Clients\\" + in.channel, L"pv", in.pv);
        set(in.hive, update + L"Clients\\" + in.channel, L"location", location.wstring());
        if (in.client_state)
            set(in.hive, update + L"ClientState\\" + in.channel, L"EBWebView", folder.wstring());
        return dll;
    }
    void add(const Policy& p) {
        set(p.hive, L"\\Policies\\Microsoft\\Edge\\WebView2\\" + p.name, p.value_name.c_str(),
            p.data);
    }

    std::wstring tree_;
    RuntimeRegistry where_;
    fs::path dir_;
};

TEST_F(Registry, FindsTheRuntimeWhereMicrosoftsLoaderLooks) {
    struct Case {
        const char* name;
        std::vector<Install> installs;
        std::vector<Policy> policies;
        int expected;  // the install found, or -1 for none
    };
    const std::wstring v = L"120.0.2210.91";
    // "Distribute your app and the WebView2 Runtime": the per-machine runtime
    // registers in the 32-bit view (WOW6432Node), per user under HKCU; a pv of
    // "0.0.0.0" or none means it is not installed.
    const Case cases[] = {
        {"per machine, 32-bit view only", {{Hive::machine32, v}}, {}, 0},
        {"per user only", {{Hive::user, v}}, {}, 0},
        {"both: per user first", {{Hive::machine32, v}, {Hive::user, L"119.0.2151.44"}}, {}, 1},
        {"the 64-bit view as a fallback", {{Hive::machine64, v}}, {}, 0},
        {"pv empty", {{Hive::machine32, L""}}, {}, -1},
        {"pv 0.0.0.0 of an uninstalled runtime",
         {{Hive::machine32, L"0.0.0.0", kStable, true, true, v}},
         {},
         -1},
        {"the library missing", {{Hive::machine32, v, kStable, false}}, {}, -1},
        {"below the minimum version", {{Hive::machine32, L"85.0.564.0"}}, {}, -1},
        {"a malformed version", {{Hive::machine32, L"120.0"}}, {}, -1},
        {"no client state: location and pv", {{Hive::machine32, v, kStable, true, false}}, {}, 0},
        {"an unusable registration does not hide the next",
         {{Hive::user, L"0.0.0.0"}, {Hive::machine32, v}},
         {},
         1},
        // ChannelSearchKind: the WebView2 Runtime, then Beta, Dev, Canary.
        {"the most stable channel first", {{Hive::user, v, kBeta}, {Hive::machine32, v}}, {}, 1},
        // The WebView2 policies "ChannelSearchKind" and "ReleaseChannelPreference"
        // (1: least stable first), by the program's name or "*".
        {"a policy reverses the channel order",
         {{Hive::user, v, kBeta}, {Hive::machine32, v}},
         {{Hive::machine64, L"ChannelSearchKind", L"tarn-afk-client.exe", L"1"}},
         0},
        {"the deprecated preference for every program",
         {{Hive::user, v, kBeta}, {Hive::machine32, v}},
         {{Hive::user, L"ReleaseChannelPreference", L"*", L"1"}},
         0},
        {"a policy for another program only",
         {{Hive::user, v, kBeta}, {Hive::machine32, v}},
         {{Hive::machine64, L"ChannelSearchKind", L"other.exe", L"1"}},
         1},
        {"machine policies over the user's",
         {{Hive::user, v, kBeta}, {Hive::machine32, v}},
         {{Hive::machine64, L"ChannelSearchKind", L"*", L"0"},
          {Hive::user, L"ChannelSearchKind", L"*", L"1"}},
         1},
        // "ReleaseChannels": 0 the WebView2 Runtime, 1 Beta, 2 Dev, 3 Canary.
        {"the channels a policy allows",
         {{Hive::machine32, v}, {Hive::user, v, kBeta}},
         {{Hive::machine64, L"ReleaseChannels", L"*", L"1, 2"}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::vector<fs::path> dlls;
        for (const auto& in : c.installs)
            dlls.push_back(install(in, static_cast<int>(dlls.size())));
        for (const auto& p : c.policies)
            add(p);
        auto found = find_webview_runtime(where_);
        if (c.expected < 0) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), "Microsoft Edge WebView2 Runtime bu bilgisayarda bulunamadı");
            continue;
        }
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->client_dll, dlls[static_cast<std::size_t>(c.expected)]);
        EXPECT_EQ(found->kind, RuntimeKind::installed);
    }
}

// The WebView2 policy "BrowserExecutableFolder": a folder of the
// administrator's, used before any installed channel, its version read off
// the client library (here the test runtime's).
TEST_F(Registry, APolicyFolderIsUsedBeforeTheInstalledRuntime) {
    install({Hive::machine32, L"121.0.2277.83"}, 0);
    const fs::path folder = dir_ / L"fixed";
    const fs::path dll = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    fs::create_directories(dll.parent_path());
    fs::copy_file(fs::path(L"Z:" + fs::path(TARN_TEST_RUNTIME).wstring()), dll);
    add({Hive::user, L"BrowserExecutableFolder", L"tarn-afk-client.exe", folder.wstring()});
    auto found = find_webview_runtime(where_);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->client_dll, dll);
    EXPECT_EQ(found->version, "120.0.2210.91");
    EXPECT_EQ(found->kind, RuntimeKind::fixed);
}

TEST_F(Registry, APolicyFolderWithoutARuntimeIsNotPassedOver) {
    install({Hive::machine32, L"120.0.2210.91"}, 0);
    const fs::path folder = dir_ / L"fixed";
    fs::create_directories(folder);
    add({Hive::machine64, L"BrowserExecutableFolder", L"*", folder.wstring()});
    auto found = find_webview_runtime(where_);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(narrow(folder.wstring())), std::string::npos) << found.error();
}

TEST(WebViewRuntime, VersionCompare) {
    const int min[4] = {86, 0, 616, 0};
    EXPECT_TRUE(version_at_least("86.0.616.0", min));
    EXPECT_TRUE(version_at_least("86.0.617.0", min));
    EXPECT_TRUE(version_at_least("120.0.0.0", min));
    EXPECT_FALSE(version_at_least("86.0.615.99", min));
    EXPECT_FALSE(version_at_least("9.0.700.0", min));
    for (const char* bad : {"", "86", "86.0.616", "86.0.616.0.1", "86..616.0", "a.b.c.d",
                            "-86.0.616.0", "86.0.616.0x"})
        EXPECT_FALSE(version_at_least(bad, min)) << bad;
}

TEST(WebViewRuntime, MessageNamesTheDownloadAddress) {
    std::string text = missing_runtime_message("bulunamadı");
    EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
              std::string::npos);
    EXPECT_NE(text.find("çalışmaya devam"), std::string::npos);
}

TEST_F(Registry, RunValueIsWrittenQuotedAndRemoved) {
    const std::wstring key_ = where_.user_software + L"\\Run";
    const std::wstring program = L"C:\\Program Files\\Tarn AFK Client\\tarn-afk-client.exe";
    ASSERT_FALSE(set_run_value(HKEY_CURRENT_USER, key_, L"app", program, true));
    wchar_t buf[512];
    DWORD size = sizeof buf;
    ASSERT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), L"app", RRF_RT_REG_SZ, nullptr, buf, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(buf),
              L"\"C:\\Program Files\\Tarn AFK Client\\tarn-afk-client.exe\" --hidden");
    ASSERT_FALSE(set_run_value(HKEY_CURRENT_USER, key_, L"app", program, false));
    size = sizeof buf;
    EXPECT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), L"app", RRF_RT_REG_SZ, nullptr, buf, &size),
        ERROR_FILE_NOT_FOUND);
    // Removing it again is no error.
    EXPECT_FALSE(set_run_value(HKEY_CURRENT_USER, key_, L"app", program, false));
}

TEST(TrayText, FieldsAreCutAtACharacterBoundary) {
    wchar_t field[5];
    copy_field(field, 5, "Çıkış");
    EXPECT_EQ(std::wstring(field), L"Çıkı");
    // U+1F600 is two UTF-16 units: not split at the end.
    copy_field(field, 5, "abc\xF0\x9F\x98\x80");
    EXPECT_EQ(std::wstring(field), L"abc");
    copy_field(field, 5, "ab");
    EXPECT_EQ(std::wstring(field), L"ab");
}

}  // namespace
