#include "test_hooks.hpp"

#include <psapi.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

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

void run_command(WinShell& shell, const std::string& line) {
    std::istringstream in(line);
    std::string verb, id;
    in >> verb >> id;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (verb == "dispatch") {
        auto space = rest.find(' ');
        std::string name = rest.substr(0, space);
        json args = space == std::string::npos
                        ? json::object()
                        : json::parse(rest.substr(space + 1), nullptr, false);
        if (!shell.app()) return print_line(id + " err no-app");
        afk::app::dispatch_async(*shell.app(), name, args, [id](afk::app::CommandResult r) {
            if (r)
                print_line(id + " ok " + r->dump());
            else
                print_line(id + " err " + r.error());
        });
    } else if (verb == "state") {
        print_line(
            id + " ok " +
            json{{"window", shell.window_exists()}, {"visible", shell.window_visible()}}.dump());
    } else if (verb == "memory") {
        // What Windows reports for this process, for the benchmark.
        PROCESS_MEMORY_COUNTERS_EX pmc{};
        pmc.cb = sizeof pmc;
        if (!GetProcessMemoryInfo(GetCurrentProcess(),
                                  reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
            return print_line(id + " err " + system_error_text(GetLastError()));
        print_line(id + " ok " +
                   json{{"working_set", pmc.WorkingSetSize}, {"private", pmc.PrivateUsage}}.dump());
    } else {
        print_line(id + " err unknown verb");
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
        auto brand = afk::app::read_brand_file(std::filesystem::path(value));
        if (!brand) {
            std::fprintf(stderr, "--brand: %s\n", brand.error().c_str());
            return false;
        }
        options.brand = std::move(*brand);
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
            shell.run_on_main([&shell, line] { run_command(shell, line); });
        }
    }).detach();
}

}  // namespace tarn::shell
