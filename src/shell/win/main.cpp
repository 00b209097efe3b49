// tarn-afk-client.exe: the desktop program on Windows. The only argument is
// "--hidden" (start in the notification area without a window).

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>

#include "autostart.hpp"
#include "single_instance.hpp"
#include "win_shell.hpp"
#include "win_text.hpp"

#ifdef TARN_TEST_HOOKS
#include "test_hooks.hpp"
#endif

namespace {

DWORD g_main_thread = 0;

void fatal(const std::string& text) {
    std::string line = "uygulama başlatılamadı: " + text;
    std::fprintf(stderr, "%s\n", line.c_str());
#ifndef TARN_TEST_HOOKS
    std::wstring wide = tarn::shell::widen(line);
    MessageBoxW(nullptr, wide.c_str(), L"Tarn AFK Client", MB_OK | MB_ICONERROR);
#endif
}

// The arguments after the program's own name, as the command line gave them.
std::wstring arguments() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 1;
    bool hidden = false;
    afk::app::AppOptions options;
    std::wstring instance = tarn::shell::default_instance_name();
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--hidden") hidden = true;
#ifdef TARN_TEST_HOOKS
        if (!tarn::shell::test_option(argc, argv, i, options, instance)) return 2;
#endif
    }
    LocalFree(argv);

    const std::wstring args = arguments();
    std::unique_ptr<tarn::shell::InstanceLock> lock;
    auto role = tarn::shell::InstanceLock::acquire(instance, args, lock);
    if (!role) {
        fatal(role.error());
        return 1;
    }
    if (*role == tarn::shell::InstanceLock::Role::handed_over) return 0;

    // The web view's objects live in this thread's single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto shell = std::make_unique<tarn::shell::WinShell>(instance);
#ifdef TARN_TEST_HOOKS
    tarn::shell::install_test_hooks(*shell);
#endif
    if (auto error = shell->start(std::move(options))) {
        fatal(*error);
        return 1;
    }
    // Ctrl+C or a closed console asks politely: the accounts leave cleanly.
    g_main_thread = GetCurrentThreadId();
    SetConsoleCtrlHandler(
        [](DWORD) -> BOOL {
            PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
            return TRUE;
        },
        TRUE);
    if (!hidden) shell->show_main_window();

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    const bool restart = shell->restart_requested();
    shell.reset();  // the runtime is shut down before the process ends
    lock.reset();
    if (SUCCEEDED(com)) CoUninitialize();
    if (restart) {
        // After an installed update: the new program in this one's place.
        auto self = tarn::shell::self_path();
        std::wstring command = L"\"" + self.value_or(L"") + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!self || !CreateProcessW(self->c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &si, &pi))
            return 1;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return 0;
}
