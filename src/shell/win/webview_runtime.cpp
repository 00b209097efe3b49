#include "webview_runtime.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "autostart.hpp"
#include "win_text.hpp"

namespace tarn::shell {

namespace fs = std::filesystem;

namespace {

constexpr int kMinimum[4] = {86, 0, 616, 0};

// The release channels, most stable first, by their updater application ids
// (Microsoft Edge update policies, "Install (per channel)").
struct Channel {
    int number;  // as the ReleaseChannels policy numbers them
    const wchar_t* app_id;
};
constexpr Channel kChannels[] = {
    {0, L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},  // the WebView2 Runtime
    {1, L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},  // Edge Beta
    {2, L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},  // Edge Dev
    {3, L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},  // Edge Canary
};

// A string (or a number, as policies may be written) of a registry value.
// `view` is 0 or one of the RRF_SUBKEY_WOW64* flags: in RegGetValueW only they
// select a registry view. RRF_RT_REG_SZ takes REG_EXPAND_SZ too, expanded
// (RegGetValueW; RRF_RT_REG_EXPAND_SZ needs RRF_NOEXPAND).
std::optional<std::wstring> read_value(HKEY root, const std::wstring& key, const wchar_t* name,
                                       DWORD view) {
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_DWORD | view;
    std::vector<wchar_t> buf(512);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        const LSTATUS rc = RegGetValueW(root, key.c_str(), name, flags, &type, buf.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            buf.resize(size / sizeof(wchar_t) + 64);
            continue;
        }
        if (rc != ERROR_SUCCESS) return std::nullopt;
        if (type == REG_DWORD) {
            DWORD number = 0;
            std::memcpy(&number, buf.data(), sizeof number);
            return std::to_wstring(number);
        }
        return std::wstring(buf.data(), wcsnlen(buf.data(), size / sizeof(wchar_t)));
    }
    return std::nullopt;
}

// An administrator's WebView2 policy for this program: machine policies over
// the user's, the program's own value over the one for every program
// (Microsoft Edge WebView2 policies).
std::optional<std::wstring> policy(const RuntimeRegistry& where, const wchar_t* name) {
    const std::pair<HKEY, const std::wstring*> roots[] = {
        {HKEY_LOCAL_MACHINE, &where.machine_software}, {HKEY_CURRENT_USER, &where.user_software}};
    for (const auto& [root, software] : roots) {
        const std::wstring key = *software + L"\\Policies\\Microsoft\\Edge\\WebView2\\" + name;
        if (!where.program.empty())
            if (auto value = read_value(root, key, where.program.c_str(), 0)) return value;
        if (auto value = read_value(root, key, L"*", 0)) return value;
    }
    return std::nullopt;
}

std::optional<WebViewRuntime> runtime_in(const fs::path& folder, const std::string& version,
                                         RuntimeKind kind) {
    if (!version_at_least(version, kMinimum)) return std::nullopt;
    fs::path dll = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    std::error_code ec;
    if (!fs::is_regular_file(dll, ec)) return std::nullopt;
    return WebViewRuntime{std::move(dll), version, kind};
}

// "C:\...\120.0.2210.91\" names the version folder too.
fs::path without_trailing_separator(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return fs::path(path);
}

// A channel's registration in one place: the version its updater registers
// ("pv"; "0.0.0.0" or nothing once uninstalled), in the version folder it
// records for loaders ("EBWebView" of the client state, on machine and user
// installs alike), else in "location" with that version.
std::optional<WebViewRuntime> registered(HKEY root, const std::wstring& software, DWORD view,
                                         const Channel& channel) {
    const std::wstring update = software + L"\\Microsoft\\EdgeUpdate\\";
    auto pv = read_value(root, update + L"Clients\\" + channel.app_id, L"pv", view);
    if (!pv || !version_at_least(narrow(*pv), kMinimum)) return std::nullopt;
    if (auto folder =
            read_value(root, update + L"ClientState\\" + channel.app_id, L"EBWebView", view)) {
        const fs::path path = without_trailing_separator(*folder);
        if (auto found =
                runtime_in(path, narrow(path.filename().wstring()), RuntimeKind::installed))
            return found;
    }
    if (auto location = read_value(root, update + L"Clients\\" + channel.app_id, L"location", view);
        location && !location->empty())
        return runtime_in(without_trailing_separator(*location) / *pv, narrow(*pv),
                          RuntimeKind::installed);
    return std::nullopt;
}

// The version resource of a file, "a.b.c.d".
std::optional<std::string> file_version(const fs::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof *info)
        return std::nullopt;
    char text[48];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu",
                  static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(info->dwFileVersionLS)));
    return std::string(text);
}

// "0,1,2" of the ReleaseChannels policy as a mask of channel numbers; every
// channel when it names none.
unsigned channel_mask(const std::wstring& list) {
    unsigned mask = 0;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L',', start);
        if (end == std::wstring::npos) end = list.size();
        std::wstring item = list.substr(start, end - start);
        while (!item.empty() && item.front() == L' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == L' ')
            item.pop_back();
        if (item.size() == 1 && item[0] >= L'0' && item[0] <= L'3') mask |= 1u << (item[0] - L'0');
        start = end + 1;
    }
    return mask ? mask : 0xFu;
}

}  // namespace

RuntimeRegistry default_runtime_registry() {
    RuntimeRegistry where;
    if (auto self = self_path()) where.program = fs::path(*self).filename().wstring();
    return where;
}

bool version_at_least(const std::string& version, const int (&minimum)[4]) {
    int parts[4];
    const char* p = version.data();
    const char* end = p + version.size();
    for (int i = 0; i < 4; ++i) {
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p || parts[i] < 0) return false;
        p = next;
        if (i < 3) {
            if (p == end || *p != '.') return false;
            ++p;
        }
    }
    if (p != end) return false;
    for (int i = 0; i < 4; ++i)
        if (parts[i] != minimum[i]) return parts[i] > minimum[i];
    return true;
}

afk::Result<WebViewRuntime> find_webview_runtime(const RuntimeRegistry& where) {
    // A browser folder the administrator fixed is used, or nothing is.
    if (auto folder = policy(where, L"BrowserExecutableFolder"); folder && !folder->empty()) {
        const fs::path path = without_trailing_separator(*folder);
        const fs::path dll = path / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
        if (auto version = file_version(dll))
            if (auto found = runtime_in(path, *version, RuntimeKind::fixed)) return *found;
        return afk::fail(
            "yönetici ilkesinin belirttiği klasörde kullanılabilir bir WebView2 Runtime yok: " +
            narrow(path.wstring()));
    }

    // Most stable channel first unless a policy reverses the order
    // (ChannelSearchKind, before it ReleaseChannelPreference: 1 is least stable first).
    bool least_stable_first = false;
    if (auto kind = policy(where, L"ChannelSearchKind"))
        least_stable_first = *kind == L"1";
    else if (auto preference = policy(where, L"ReleaseChannelPreference"))
        least_stable_first = *preference == L"1";
    const unsigned allowed = channel_mask(policy(where, L"ReleaseChannels").value_or(L""));

    // Per user, then per machine; the machine-wide runtime registers in the
    // 32-bit view ("Distribute your app and the WebView2 Runtime", detecting
    // an installed runtime), which the 64-bit view follows as a fallback.
    struct Place {
        HKEY root;
        const std::wstring* software;
        DWORD view;
    };
    const Place places[] = {{HKEY_CURRENT_USER, &where.user_software, 0},
                            {HKEY_LOCAL_MACHINE, &where.machine_software, RRF_SUBKEY_WOW6432KEY},
                            {HKEY_LOCAL_MACHINE, &where.machine_software, RRF_SUBKEY_WOW6464KEY}};
    const int count = static_cast<int>(std::size(kChannels));
    for (int i = 0; i < count; ++i) {
        const Channel& channel = kChannels[least_stable_first ? count - 1 - i : i];
        if (!(allowed & (1u << channel.number))) continue;
        for (const auto& place : places)
            if (auto found = registered(place.root, *place.software, place.view, channel))
                return *found;
    }
    return afk::fail("Microsoft Edge WebView2 Runtime bu bilgisayarda bulunamadı");
}

std::string missing_runtime_message(const std::string& reason) {
    return "Pencere açılamadı: " + reason +
           ". Arayüz, Microsoft Edge WebView2 Runtime ile çalışır; şu adresten indirip "
           "kurabilirsiniz: " +
           kWebViewDownloadUrl +
           " Hesaplarınız bildirim alanındaki simgede çalışmaya devam ediyor.";
}

}  // namespace tarn::shell
