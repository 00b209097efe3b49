// The webhook's POST on Linux: libcurl, verifying the server against the
// system's certificate authorities (or a test's own).
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "http_post.hpp"

namespace afk::app {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

std::size_t drop(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

int on_progress(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

PostError error_of(CURLcode rc) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return {PostFailure::address};
        case CURLE_COULDNT_RESOLVE_HOST: return {PostFailure::resolve};
        case CURLE_COULDNT_CONNECT: return {PostFailure::connect};
        case CURLE_OPERATION_TIMEDOUT: return {PostFailure::timeout};
        case CURLE_SSL_CONNECT_ERROR: return {PostFailure::secure};
        case CURLE_PEER_FAILED_VERIFICATION: return {PostFailure::certificate};
        case CURLE_ABORTED_BY_CALLBACK: return {PostFailure::cancelled};
        default: return {PostFailure::other, static_cast<long>(rc)};
    }
}

}  // namespace

Expected<Unit, PostError> http_post(const HttpPost& post, const std::atomic<bool>& stopping) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return PostError{PostFailure::other, CURLE_FAILED_INIT};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(post.timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, post.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    if (!post.test_ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, post.test_ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stopping);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return error_of(rc);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return PostError{PostFailure::status, status};
    return Unit{};
}

}  // namespace afk::app
