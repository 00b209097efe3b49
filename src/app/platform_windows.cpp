#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <vector>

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

// The user's SID, from the process token.
std::optional<std::vector<std::uint8_t>> user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buf(size);
    std::optional<std::vector<std::uint8_t>> out;
    if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
        const auto* bytes = static_cast<const std::uint8_t*>(sid);
        out.emplace(bytes, bytes + GetLengthSid(sid));
    }
    CloseHandle(token);
    return out;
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

std::optional<std::string> write_new_private_file(const fs::path& path, std::string_view text) {
    // 0600's counterpart: one ACE for the user and nothing inherited from the
    // folder (SetSecurityDescriptorControl with SE_DACL_PROTECTED).
    auto sid = user_sid();
    if (!sid) return system_error_text(GetLastError());
    std::vector<std::uint8_t> acl_bytes(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid->size());
    auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
    SECURITY_DESCRIPTOR sd{};
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_bytes.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid->data()) ||
        !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return system_error_text(GetLastError());
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    // CREATE_NEW fails with ERROR_FILE_EXISTS when anything has the name.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return system_error_text(GetLastError());
    const auto failed = [&](DWORD err) -> std::optional<std::string> {
        CloseHandle(h);
        DeleteFileW(path.c_str());
        return system_error_text(err);
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, text.data() + done, chunk, &n, nullptr)) return failed(GetLastError());
        done += n;
    }
    if (!CloseHandle(h)) {
        const DWORD err = GetLastError();
        DeleteFileW(path.c_str());
        return system_error_text(err);
    }
    return std::nullopt;
}

}  // namespace afk::app
