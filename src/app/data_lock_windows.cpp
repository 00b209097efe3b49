#include <windows.h>

#include <system_error>

#include "afk/app/data_lock.hpp"

namespace afk::app {

namespace {

std::string system_error_text(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

}  // namespace

Result<DataDirLock> DataDirLock::take(const std::filesystem::path& dir, DataDirUser user) {
    const std::filesystem::path file = dir / kDataLockFile;
    // Opened for writing and shared for reading only: a second open for
    // writing fails with ERROR_SHARING_VIOLATION while this handle lives, and
    // the handle goes with the process. Not inherited by the programs it
    // starts (no SECURITY_ATTRIBUTES).
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err != ERROR_SHARING_VIOLATION)
            return fail(file.string() + ": " + system_error_text(err));
        // The holder's line, through a handle that lets the holder write on.
        char holder[64];
        DWORD n = 0;
        HANDLE r = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (r != INVALID_HANDLE_VALUE) {
            if (!ReadFile(r, holder, sizeof holder, &n, nullptr)) n = 0;
            CloseHandle(r);
        }
        return fail(data_lock_refusal(dir, std::string_view(holder, n)));
    }
    // Only for the next one's message: a failure here leaves the lock held.
    const std::string line = data_lock_holder(user, GetCurrentProcessId());
    DWORD written = 0;
    if (SetEndOfFile(h))
        WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return DataDirLock(reinterpret_cast<std::intptr_t>(h));
}

DataDirLock::~DataDirLock() {
    if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace afk::app
