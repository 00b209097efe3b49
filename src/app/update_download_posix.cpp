// The updater's transfers on Linux: libcurl, into memory or a temporary file.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "http_post.hpp"
#include "updater_platform.hpp"

namespace afk::app {

namespace fs = std::filesystem;

namespace {

struct Transfer {
    CURL* curl = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    long status = 0;
    bool too_large = false;
    bool bad_status = false;
    bool sink_failed = false;
    bool too_slow = false;
    LowSpeedCheck* low_speed = nullptr;
    const std::atomic<bool>* stopping = nullptr;
    const std::function<bool(std::span<const char>)>* sink = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (t.status == 0) {
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
        if (t.status < 200 || t.status > 299) {
            t.bad_status = true;
            return 0;
        }
    }
    if (len > t.max_bytes - t.received) {
        t.too_large = true;
        return 0;
    }
    t.received += len;
    if (!(*t.sink)({data, len})) {
        t.sink_failed = true;
        return 0;
    }
    return len;
}

// libcurl calls it about once a second, also while no data comes.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.stopping->load()) return 1;
    if (!t.low_speed->ok(t.received)) {
        t.too_slow = true;
        return 1;
    }
    return 0;
}

}  // namespace

Status http_get(const UpdaterConfig& config, const std::string& url, std::uint64_t max_bytes,
                std::chrono::milliseconds timeout, const std::atomic<bool>& stopping,
                const std::function<bool(std::span<const char>)>& sink) {
    if (auto ok = check_scheme(url, config.allow_http); !ok) return ok;
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("could not start a web request");
    CURL* c = curl.get();
    Transfer t;
    t.curl = c;
    t.max_bytes = max_bytes;
    t.stopping = &stopping;
    t.sink = &sink;
    LowSpeedCheck low_speed(config);
    t.low_speed = &low_speed;
    char errbuf[CURL_ERROR_SIZE] = {};
    const char* protocols = config.allow_http ? "http,https" : "https";
    const std::string agent = "TarnAFKClient/" + config.current_version;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, config.max_redirects);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    if (t.status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.bad_status || (rc == CURLE_OK && (t.status < 200 || t.status > 299)))
        return fail("the server answered with HTTP status " + std::to_string(t.status));
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return fail("the response is larger than " + std::to_string(max_bytes) + " bytes");
    if (t.sink_failed) return fail("could not store the download: " + errno_text(errno));
    if (t.too_slow) return fail(low_speed.error());
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("cancelled: the program is closing");
    if (rc == CURLE_TOO_MANY_REDIRECTS)
        return fail("more than " + std::to_string(config.max_redirects) + " redirects");
    if (rc != CURLE_OK) return fail(errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
    return Unit{};
}

struct DownloadFile::Handle {
    int fd = -1;
};

DownloadFile::DownloadFile(fs::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

DownloadFile::DownloadFile(DownloadFile&&) noexcept = default;

DownloadFile::~DownloadFile() {
    if (!handle_) return;
    if (handle_->fd >= 0) ::close(handle_->fd);
    ::unlink(path_.c_str());
}

Result<DownloadFile> DownloadFile::create() {
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "tarn-update-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(errno_text(errno));
    return DownloadFile(tmpl, std::make_unique<Handle>(Handle{fd}));
}

bool DownloadFile::write(std::span<const char> d) {
    for (std::size_t off = 0; off < d.size();) {
        const ssize_t w = ::write(handle_->fd, d.data() + off, d.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        off += static_cast<std::size_t>(w);
    }
    return true;
}

Status DownloadFile::finish() {
    const int fd = std::exchange(handle_->fd, -1);
    if (::close(fd) != 0) return fail(errno_text(errno));
    return Unit{};
}

}  // namespace afk::app
