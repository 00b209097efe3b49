// tarn-afk-client-test.exe as a process under Wine (with an X display): the
// tray's callback and menu, the second launch's hand-over, the Run value, the
// missing-runtime message with the accounts still running. The program's
// stdout carries its test log and the answers to the commands sent on stdin.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "autostart.hpp"
#include "single_instance.hpp"
#include "tray.hpp"
#include "win_shell.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace tarn::shell;

const char* kPassword = "pw-Wine-Secret-83";

fs::path here() {
    wchar_t buf[MAX_PATH];
    GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(buf).parent_path();
}

// The demo brand pointed at a port where nothing listens (a demo proxy of
// another test could be on the usual one), written into `dir`.
std::wstring closed_port_brand(const fs::path& dir) {
    std::ifstream in(TARN_SOURCE_DIR "/brands/demo/brand.toml", std::ios::binary);
    if (!in) {
        // The source tree as Wine sees it.
        in.open(fs::path(L"Z:" + fs::path(TARN_SOURCE_DIR "/brands/demo/brand.toml").wstring()),
                std::ios::binary);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = text.find("port = 25577");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, 12, "port = 9");
    fs::path out = dir / "brand.toml";
    std::ofstream(out, std::ios::binary) << text;
    return out.wstring();
}

class Program {
  public:
    // Without `data`, the program finds its data folder itself.
    Program(const std::wstring& instance, const fs::path& data, const std::wstring& brand,
            const std::wstring& extra,
            const fs::path& program = here() / L"tarn-afk-client-test.exe") {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE out_read, out_write, in_read, in_write;
        CreatePipe(&out_read, &out_write, &sa, 0);
        CreatePipe(&in_read, &in_write, &sa, 0);
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        std::wstring command = L"\"" + program.wstring() + L"\" --instance " + instance;
        if (!data.empty()) command += L" --data-dir \"" + data.wstring() + L"\"";
        command += L" --brand \"" + brand + L"\" " + extra;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_read;
        si.hStdOutput = out_write;
        si.hStdError = out_write;
        PROCESS_INFORMATION pi{};
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &si, &pi);
        CloseHandle(out_write);
        CloseHandle(in_read);
        in_ = in_write;
        if (!started_) {
            CloseHandle(out_read);
            return;
        }
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        // Detached: Wine's desktop process, started by the program, may hold
        // the pipe's other end for longer than the program lives.
        std::thread([state = state_, out_read] {
            std::string pending;
            char buf[4096];
            DWORD n = 0;
            while (ReadFile(out_read, buf, sizeof buf, &n, nullptr) && n > 0) {
                std::lock_guard lock(state->mu);
                pending.append(buf, n);
                for (auto nl = pending.find('\n'); nl != std::string::npos;
                     nl = pending.find('\n')) {
                    std::string line = pending.substr(0, nl);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    state->lines.push_back(line);
                    pending.erase(0, nl + 1);
                }
                state->cv.notify_all();
            }
            CloseHandle(out_read);
            std::lock_guard lock(state->mu);
            state->closed = true;
            state->cv.notify_all();
        }).detach();
    }
    ~Program() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 9);
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        CloseHandle(in_);
    }

    bool started() const { return started_; }
    HANDLE process() const { return process_; }

    // Waits for a line that matches; returns it (empty on a timeout).
    std::string wait_line(std::function<bool(const std::string&)> match,
                          std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(state_->mu);
        std::string found;
        state_->cv.wait_for(lock, timeout, [&] {
            for (const auto& l : state_->lines)
                if (match(l)) {
                    found = l;
                    return true;
                }
            return state_->closed;
        });
        return found;
    }
    std::string wait_prefix(const std::string& prefix, std::chrono::milliseconds timeout = 20s) {
        return wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeout);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(state_->mu);
        return state_->lines;
    }

    // Sends a command; returns the answer's JSON (or the error text as a string).
    json call(const std::string& cmd, const json& args = json::object()) {
        std::string id = std::to_string(++next_id_);
        std::string line = "dispatch " + id + " " + cmd + " " + args.dump() + "\n";
        DWORD n = 0;
        WriteFile(in_, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
        std::string answer = wait_prefix(id + " ");
        if (answer.rfind(id + " ok ", 0) == 0) return json::parse(answer.substr(id.size() + 4));
        return answer;
    }

    int wait_exit(DWORD ms = 20000) {
        if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

  private:
    bool started_ = false;
    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::string> lines;
        bool closed = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    int next_id_ = 0;
};

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        instance_ = L"tarn-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    fs::path(info->name()).wstring();
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        data_ = fs::path(tmp) / instance_;
        fs::create_directories(data_);
        brand_ = closed_port_brand(data_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(data_, ec);
    }

    std::unique_ptr<Program> start(const std::wstring& extra = L"--hidden") {
        auto p = std::make_unique<Program>(instance_, data_, brand_, extra);
        EXPECT_TRUE(p->started());
        EXPECT_NE(p->wait_prefix("log tray "), "") << "no tray icon";
        return p;
    }
    HWND window() { return FindWindowW(instance_window_class(instance_).c_str(), nullptr); }
    // Polls the core's statuses until every account is running (anything but
    // "stopped": with nothing listening it connects and waits in turn) or
    // every one is stopped. Asked through the program: reading accounts.json
    // meanwhile would make its replacement fail.
    static bool all_running(Program& p, bool running) {
        for (int i = 0; i < 100; ++i) {
            json statuses = p.call("bot_statuses");
            if (statuses.is_object() && !statuses.empty()) {
                bool all = true;
                for (const auto& [id, status] : statuses.items()) {
                    const bool stopped = status.dump().find("\"stopped\"") != std::string::npos;
                    all = all && stopped != running;
                }
                if (all) return true;
            }
            Sleep(100);
        }
        return false;
    }

    std::wstring instance_;
    fs::path data_;
    std::wstring brand_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

bool has_download_address(const std::string& line) {
    return line.rfind("log message ", 0) == 0 &&
           line.find("https://developer.microsoft.com/microsoft-edge/webview2/") !=
               std::string::npos;
}

TEST_F(ProgramTest, HiddenStartShowsNoWindowUntilTheIconIsClicked) {
    auto p = start();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(p->call("app_info").is_object(), true);
    EXPECT_EQ(p->wait_prefix("log show", 1s), "");
    // A left click on the icon, as the notification area reports it.
    PostMessageW(window(), kTrayMessage, 1, WM_LBUTTONUP);
    EXPECT_NE(p->wait_prefix("log show"), "");
    // Wine has no WebView2: the message says so and where to get it.
    EXPECT_NE(p->wait_line(has_download_address), "");
}

TEST_F(ProgramTest, StartWithoutHiddenAsksForTheWindow) {
    auto p = start(L"");
    EXPECT_NE(p->wait_prefix("log show"), "");
    EXPECT_NE(p->wait_line(has_download_address), "");
}

TEST_F(ProgramTest, MenuItemsRunTheirCommandsAndTheAccountsOutliveTheMessage) {
    auto p = start();
    json saved = p->call("account_save", {{"input",
                                           {{"username", "Steve"},
                                            {"password", kPassword},
                                            {"targetId", "lobby"},
                                            {"autoReconnect", true},
                                            {"afterCommands", json::array()}}}});
    ASSERT_TRUE(saved.is_object()) << saved.dump();
    HWND w = window();
    PostMessageW(w, WM_COMMAND, tray_command_id(TrayAction::connect_all), 0);
    EXPECT_TRUE(all_running(*p, true)) << joined(p->lines());
    // "Pencereyi aç" without a runtime: the message, and the account runs on.
    PostMessageW(w, WM_COMMAND, tray_command_id(TrayAction::open), 0);
    EXPECT_NE(p->wait_line(has_download_address), "");
    EXPECT_TRUE(all_running(*p, true));
    PostMessageW(w, WM_COMMAND, tray_command_id(TrayAction::stop_all), 0);
    EXPECT_TRUE(all_running(*p, false));
    PostMessageW(w, WM_COMMAND, tray_command_id(TrayAction::quit), 0);
    EXPECT_EQ(p->wait_exit(), 0);
    for (const auto& line : p->lines())
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(ProgramTest, CloseMessageEndsTheProgramCleanly) {
    auto p = start();
    PostMessageW(window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(ProgramTest, ExplorerRestartAddsTheIconAgain) {
    auto p = start();
    // Wine's notification area may still be starting (then the icon is
    // refused until it is up); once it is, the message must add the icon
    // again although it is already there.
    const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
    std::string last;
    for (int i = 0; i < 40 && last != "log tray-again \"added\""; ++i) {
        PostMessageW(window(), created, 0, 0);
        Sleep(250);
        for (const auto& l : p->lines())
            if (l.rfind("log tray-again ", 0) == 0) last = l;
    }
    EXPECT_EQ(last, "log tray-again \"added\"");
}

TEST_F(ProgramTest, SecondLaunchHandsOverAndEnds) {
    auto first = start();
    // Even a hidden second launch shows the first's window.
    Program second(instance_, data_, brand_, L"--hidden");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_NE(first->wait_prefix("log show"), "");
    EXPECT_EQ(second.wait_prefix("log tray ", 1s), "");
    // The first is still there and answers.
    EXPECT_TRUE(first->call("app_info").is_object());
}

TEST_F(ProgramTest, SecondProgramOutOfReachOfTheHandOverIsRefused) {
    auto first = start();
    // Another instance name, as in another session: nothing to hand over to,
    // and the data folder's lock stops it.
    Program second(instance_ + L"-other", data_, brand_, L"--hidden");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(), 1);
    const std::string refusal =
        "uygulama başlatılamadı: Bu veri klasörü zaten kullanılıyor (masaüstü programı, süreç " +
        std::to_string(GetProcessId(first->process())) + ")";
    EXPECT_NE(second.wait_prefix(refusal), "") << joined(second.lines());
    EXPECT_TRUE(first->call("app_info").is_object());
}

std::wstring run_value() {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"net.tarnhold.afkclient", RRF_RT_REG_SZ, nullptr,
                     buf, &size) != ERROR_SUCCESS)
        return L"";
    return buf;
}

TEST_F(ProgramTest, SettingsWriteAndRemoveTheRunValue) {
    auto p = start();
    json settings = p->call("settings_get");
    ASSERT_TRUE(settings.is_object());
    settings["launchOnStartup"] = true;
    ASSERT_EQ(p->call("settings_set", {{"settings", settings}}), json(nullptr));
    std::wstring expected =
        L"\"" + (here() / L"tarn-afk-client-test.exe").wstring() + L"\" --hidden";
    EXPECT_EQ(CompareStringOrdinal(run_value().c_str(), -1, expected.c_str(), -1, TRUE),
              CSTR_EQUAL);
    settings["launchOnStartup"] = false;
    ASSERT_EQ(p->call("settings_set", {{"settings", settings}}), json(nullptr));
    EXPECT_EQ(run_value(), L"");
}

// A copy with portable.txt beside it (as the portable .zip unpacks) keeps its
// data in the folder "data" beside itself, and never writes the Run value.
TEST_F(ProgramTest, PortableCopyKeepsItsDataBesideItselfAndOutOfTheRegistry) {
    const fs::path folder = data_ / L"Tarn AFK Client";
    fs::create_directories(folder);
    for (const wchar_t* file : {L"tarn-afk-client-test.exe", L"icu.dll"})
        fs::copy_file(here() / file, folder / file);
    std::ofstream(folder / L"portable.txt") << "taşınabilir\r\n";
    wchar_t roaming_buf[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", roaming_buf, MAX_PATH), 0u);
    const fs::path roaming = fs::path(roaming_buf) / L"net.tarnhold.afkclient";
    const bool roaming_before = fs::exists(roaming);

    Program p(instance_, {}, brand_, L"--hidden", folder / L"tarn-afk-client-test.exe");
    ASSERT_TRUE(p.started());
    ASSERT_NE(p.wait_prefix("log tray "), "") << joined(p.lines());
    json info = p.call("app_info");
    ASSERT_TRUE(info.is_object()) << info.dump();
    EXPECT_EQ(fs::path(info["dataDir"].get<std::string>()), folder / L"data");
    EXPECT_EQ(info["autostartUnavailable"],
              "Taşınabilir kopyada kullanılamaz: bu kopya kayıt defterine hiçbir şey yazmaz.");
    json settings = p.call("settings_get");
    ASSERT_TRUE(settings.is_object());
    settings["showTimestamps"] = !settings["showTimestamps"].get<bool>();
    ASSERT_EQ(p.call("settings_set", {{"settings", settings}}), json(nullptr));
    settings["launchOnStartup"] = true;
    const json refused = p.call("settings_set", {{"settings", settings}});
    ASSERT_TRUE(refused.is_string()) << refused.dump();  // "<id> err <text>"
    EXPECT_NE(refused.get<std::string>().find("Açılışta başlatma ayarlanamadı: Taşınabilir "
                                              "kopyada kullanılamaz"),
              std::string::npos)
        << refused.dump();
    EXPECT_EQ(run_value(), L"");
    EXPECT_TRUE(fs::is_regular_file(folder / L"data" / L"settings.json"));
    EXPECT_EQ(fs::exists(roaming), roaming_before) << "a folder under %APPDATA%";
    PostMessageW(window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(p.wait_exit(), 0);
}

}  // namespace
