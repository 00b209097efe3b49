#include "single_instance.hpp"

#include <sddl.h>

#include "afk/app/storage.hpp"
#include "win_text.hpp"

namespace tarn::shell {

namespace {

std::wstring user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"user";
    std::wstring out = L"user";
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
            out = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return out;
}

bool owned(DWORD wait) {
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

}  // namespace

std::wstring default_instance_name() {
    return widen(afk::app::kAppId) + L"." + user_sid();
}

std::wstring instance_window_class(const std::wstring& instance) {
    return L"TarnAfkClient." + instance;
}

afk::Result<InstanceLock::Role> InstanceLock::acquire(const std::wstring& instance,
                                                      const std::wstring& args,
                                                      std::unique_ptr<InstanceLock>& lock) {
    // "Local\": the session's namespace; the name carries the user.
    std::wstring name = L"Local\\" + instance;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return afk::fail(system_error_text(GetLastError()));
    const std::wstring window_class = instance_window_class(instance);
    // The first launch may still be starting (no window yet) or ending (the
    // mutex comes free): try both for a while.
    for (int i = 0; i < 100; ++i) {
        if (owned(WaitForSingleObject(mutex, 0))) {
            lock.reset(new InstanceLock(mutex));
            return Role::primary;
        }
        if (HWND first = FindWindowW(window_class.c_str(), nullptr)) {
            // This launch, just started by the user, may bring a window to the
            // front; the first one opens its window and gets that right
            // (AllowSetForegroundWindow), or it would open behind the others.
            DWORD first_process = 0;
            GetWindowThreadProcessId(first, &first_process);
            if (first_process) AllowSetForegroundWindow(first_process);
            COPYDATASTRUCT data{};
            data.dwData = kHandoverMagic;
            data.cbData = static_cast<DWORD>((args.size() + 1) * sizeof(wchar_t));
            data.lpData = const_cast<wchar_t*>(args.c_str());
            DWORD_PTR answer = 0;
            if (SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                    SMTO_ABORTIFHUNG, 5000, &answer) &&
                answer == TRUE) {
                CloseHandle(mutex);
                return Role::handed_over;
            }
        }
        Sleep(100);
    }
    CloseHandle(mutex);
    return afk::fail("çalışan uygulamaya ulaşılamadı");
}

InstanceLock::~InstanceLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

}  // namespace tarn::shell
