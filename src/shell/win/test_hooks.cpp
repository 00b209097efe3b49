#include "test_hooks.hpp"

#include <psapi.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "test_commands.hpp"
#include "tray.hpp"
#include "win_text.hpp"

namespace tarn::shell {

namespace {

using nlohmann::json;

std::mutex out_mu;

void print_line(const std::string& line) {
    std::lock_guard lock(out_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void answer(const std::string& id, bool ok, const std::string& text) {
    print_line(test_answer(id, ok, text));
}

void run_command(WinShell& shell, const TestCommand& command) {
    if (command.verb == "dispatch") {
        auto space = command.rest.find(' ');
        std::string name = command.rest.substr(0, space);
        json args = space == std::string::npos
                        ? json::object()
                        : json::parse(command.rest.substr(space + 1), nullptr, false);
        if (!shell.app()) return answer(command.id, false, "no-app");
        afk::app::dispatch_async(*shell.app(), name, args,
                                 [id = command.id](afk::app::CommandResult r) {
                                     if (r)
                                         answer(id, true, r->dump());
                                     else
                                         answer(id, false, r.error());
                                 });
    } else if (command.verb == "state") {
        json state{{"window", shell.window_exists()}, {"visible", shell.window_visible()}};
        if (HWND w = shell.main_window()) {
            RECT r{};
            GetWindowRect(w, &r);
            state["minimized"] = IsIconic(w) != FALSE;
            state["maximized"] = IsZoomed(w) != FALSE;
            state["foreground"] = GetForegroundWindow() == w;
            state["rect"] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        }
        answer(command.id, true, state.dump());
    } else if (command.verb == "close") {
        // The main window closed as its close button does it.
        if (HWND w = shell.main_window()) PostMessageW(w, WM_CLOSE, 0, 0);
        answer(command.id, true, "null");
    } else if (command.verb == "tray") {
        // A menu item chosen, or (no item) a left click on the icon, as the
        // notification area reports them to the shell's window.
        if (command.rest.empty()) {
            PostMessageW(shell.hwnd(), kTrayMessage, 1, WM_LBUTTONUP);
        } else if (command.rest == "open_in_browser") {
            PostMessageW(shell.hwnd(), WM_COMMAND, kOpenInBrowserCommand, 0);
        } else {
            auto action = tray_action(command.rest);
            if (!action) return answer(command.id, false, "unknown menu item");
            PostMessageW(shell.hwnd(), WM_COMMAND, tray_command_id(*action), 0);
        }
        answer(command.id, true, "null");
    } else if (command.verb == "memory") {
        // What Windows reports for this process, for the benchmark.
        PROCESS_MEMORY_COUNTERS_EX pmc{};
        pmc.cb = sizeof pmc;
        if (!GetProcessMemoryInfo(GetCurrentProcess(),
                                  reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
            return answer(command.id, false, system_error_text(GetLastError()));
        answer(command.id, true,
               json{{"working_set", pmc.WorkingSetSize}, {"private", pmc.PrivateUsage}}.dump());
    } else {
        answer(command.id, false, "unknown verb");
    }
}

}  // namespace

bool test_option(int argc, wchar_t** argv, int& i, afk::app::AppOptions& options,
                 std::wstring& instance) {
    std::wstring arg = argv[i];
    if (arg != L"--brand" && arg != L"--data-dir" && arg != L"--instance") return true;
    if (i + 1 >= argc) return false;
    std::wstring value = argv[++i];
    if (arg == L"--instance") {
        instance = value;
    } else if (arg == L"--data-dir") {
        options.data_dir = std::filesystem::path(value);
    } else {
        return brand_option(std::filesystem::path(value), options);
    }
    return true;
}

void install_test_hooks(WinShell& shell) {
    shell.test_log = [](const std::string& kind, const std::string& text) {
        print_line("log " + kind + " " + json(text).dump());
    };
    std::thread([&shell] {
        std::string line;
        while (std::getline(std::cin, line)) {
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            shell.run_on_main([&shell, line] { run_command(shell, parse_test_command(line)); });
        }
    }).detach();
}

}  // namespace tarn::shell
