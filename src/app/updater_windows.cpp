// The updater on Windows: WinHTTP for the transfers (the system's proxies
// and certificates), and the signed installer started in passive mode.
#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "afk/app/platform.hpp"
#include "afk/crypto.hpp"
#include "updater_platform.hpp"
#include "winhttp_session.hpp"

namespace afk::app {

namespace fs = std::filesystem;

namespace {

std::string error_text(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "the connection timed out";
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR: return "could not connect to the server";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve the host name";
        case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate was refused";
        default: return "the web request failed (WinHTTP error " + std::to_string(code) + ")";
    }
}

}  // namespace

Status http_get(const UpdaterConfig& config, const std::string& url, std::uint64_t max_bytes,
                std::chrono::milliseconds timeout, const std::atomic<bool>& stopping,
                const std::function<bool(std::span<const char>)>& sink) {
    if (auto ok = check_scheme(url, config.allow_http); !ok) return ok;
    UrlParts parts;
    if (!crack_url(wide(url), parts)) return fail("not a web address: " + url);

    Internet session = open_session(wide("TarnAFKClient/" + config.current_version));
    if (!session) return fail("could not start a web request");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The receive time-out bounds each wait for the answer or for more of the
    // body (WINHTTP_OPTION_RECEIVE_TIMEOUT: "to receive a partial response to
    // a request or read some data"), so a silent server ends within the
    // low-speed window; a trickle is caught by the check in the read loop.
    const auto receive = std::min<std::chrono::milliseconds>(timeout, config.low_speed_window);
    WinHttpSetTimeouts(session.get(), winhttp_ms(config.connect_timeout),
                       winhttp_ms(config.connect_timeout), winhttp_ms(timeout),
                       winhttp_ms(receive));
    LowSpeedCheck low_speed(config);
    std::uint64_t received = 0;
    DWORD redirects = static_cast<DWORD>(std::max(0L, config.max_redirects));
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
    // An https address never continues over plain http.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    Internet connection(WinHttpConnect(session.get(), parts.host.c_str(), parts.port, 0));
    if (!connection) return fail(error_text(GetLastError()));
    const DWORD flags = parts.secure ? WINHTTP_FLAG_SECURE : 0;
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", parts.path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) return fail(error_text(GetLastError()));
    const auto failed = [&](DWORD err, bool receiving) {
        if (err == ERROR_WINHTTP_REDIRECT_FAILED)
            return fail("more than " + std::to_string(config.max_redirects) + " redirects");
        // A wait for data cut off by the receive time-out ends a window
        // below the rate (Wine reports WSAETIMEDOUT there, Windows
        // ERROR_WINHTTP_TIMEOUT: the check decides, not the code).
        if (receiving && !low_speed.ok(received)) return fail(low_speed.error());
        return fail(error_text(err));
    };
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return failed(GetLastError(), false);
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed(GetLastError(), true);
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(error_text(GetLastError()));
    if (status < 200 || status > 299)
        return fail("the server answered with HTTP status " + std::to_string(status));

    std::vector<char> buf(64 * 1024);
    for (;;) {
        if (stopping.load()) return fail("cancelled: the program is closing");
        if (std::chrono::steady_clock::now() > deadline)
            return fail(error_text(ERROR_WINHTTP_TIMEOUT));
        // What is there now, so that a read never waits to fill its buffer:
        // WinHttpQueryDataAvailable "returns the number of bytes of data that
        // are available to be read immediately" and, synchronous, waits until
        // some are (0 at the end).
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available))
            return failed(GetLastError(), true);
        if (available == 0) break;
        DWORD n = 0;
        if (!WinHttpReadData(request.get(), buf.data(),
                             std::min(available, static_cast<DWORD>(buf.size())), &n))
            return failed(GetLastError(), true);
        if (n == 0) break;
        if (n > max_bytes - received)
            return fail("the response is larger than " + std::to_string(max_bytes) + " bytes");
        received += n;
        if (!low_speed.ok(received)) return fail(low_speed.error());
        if (!sink({buf.data(), n})) {
            return fail("could not store the download: " +
                        std::system_category().message(static_cast<int>(GetLastError())));
        }
    }
    return Unit{};
}

struct DownloadFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

DownloadFile::DownloadFile(fs::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

DownloadFile::DownloadFile(DownloadFile&&) noexcept = default;

DownloadFile::~DownloadFile() {
    if (!handle_) return;
    if (handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);
    DeleteFileW(path_.c_str());
}

// The installer is started from it, so the name ends in ".exe".
Result<DownloadFile> DownloadFile::create() {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    std::array<std::uint8_t, 8> random{};
    if (!crypto::random_bytes(random)) return fail("no secure random source");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "tarn-update-";
    for (std::uint8_t b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    fs::path path = dir / (name + ".exe");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(std::system_category().message(static_cast<int>(GetLastError())));
    return DownloadFile(std::move(path), std::make_unique<Handle>(Handle{h}));
}

bool DownloadFile::write(std::span<const char> d) {
    for (std::size_t off = 0; off < d.size();) {
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(d.size() - off, 1u << 30));
        if (!WriteFile(handle_->file, d.data() + off, chunk, &n, nullptr)) return false;
        off += n;
    }
    return true;
}

Status DownloadFile::finish() {
    HANDLE h = std::exchange(handle_->file, INVALID_HANDLE_VALUE);
    if (!CloseHandle(h))
        return fail(std::system_category().message(static_cast<int>(GetLastError())));
    return Unit{};
}

// The installer would make a second, installed copy beside a portable one,
// without its accounts.
std::string update_elsewhere_text(const UpdaterConfig&) {
    if (!portable_dir()) return {};
    return "Taşınabilir kopya kendini güncellemez: yeni sürümün zip dosyasını indirip bu "
           "klasöre aç.";
}

Status install_release(const UpdaterConfig& config, const fs::path& file) {
    std::wstring command = L"\"" + file.wstring() + L"\" " + wide(config.installer_arguments);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
        return fail("the installer did not start: " +
                    std::system_category().message(static_cast<int>(GetLastError())));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Unit{};
}

void finish_install(Shell&, const UpdaterHooks& hooks) {
    if (hooks.exit_program) {
        hooks.exit_program();
        return;
    }
    ExitProcess(0);
}

}  // namespace afk::app
