#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include "afk/app/platform.hpp"

namespace afk::app {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::optional<fs::path> out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw != nullptr) {
        out = fs::path(raw);
    }
    CoTaskMemFree(raw);
    return out;
}

std::string system_error_text(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

}  // namespace

std::optional<fs::path> portable_dir() {
    // GetModuleFileNameW truncates a path longer than the buffer and then
    // returns the buffer's size.
    std::wstring exe(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()))) ==
               exe.size() &&
           exe.size() < 32768)
        exe.resize(exe.size() * 2);
    if (n == 0 || n == exe.size()) return std::nullopt;
    exe.resize(n);
    const fs::path dir = fs::path(exe).parent_path();
    std::error_code ec;
    if (fs::is_regular_file(dir / L"portable.txt", ec)) return dir;
    return std::nullopt;
}

Result<fs::path> user_config_dir() {
    auto dir = known_folder(FOLDERID_RoamingAppData);
    if (!dir) return fail("kullanıcı klasörü bulunamadı");
    return *dir;
}

Result<fs::path> export_dir() {
    for (REFKNOWNFOLDERID id : {FOLDERID_Downloads, FOLDERID_Desktop, FOLDERID_Profile}) {
        auto dir = known_folder(id);
        std::error_code ec;
        if (dir && fs::is_directory(*dir, ec)) return *dir;
    }
    return fail("kullanıcı klasörü bulunamadı");
}

// The user's own folders are private to them; the file inherits that.
std::optional<std::string> write_private_file(const fs::path& path, std::string_view text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return system_error_text(GetLastError());
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, text.data() + done, chunk, &n, nullptr)) {
            std::string err = system_error_text(GetLastError());
            CloseHandle(h);
            return err;
        }
        done += n;
    }
    if (!CloseHandle(h)) return system_error_text(GetLastError());
    return std::nullopt;
}

}  // namespace afk::app
