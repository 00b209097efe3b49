// Private to afkapp: one HTTPS POST of a JSON body, as the webhook sends it.
// Linux: libcurl (http_post_posix.cpp); Windows: WinHTTP
// (http_post_windows.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "afk/result.hpp"

namespace afk::app {

struct HttpPost {
    std::string url;  // https only
    std::string body;
    std::string user_agent;
    std::chrono::milliseconds timeout{10'000};  // the whole exchange
    // Tests only: the one certificate authority the server's certificate must
    // chain to, in PEM, in place of the system's. The host name and the dates
    // are checked as always.
    std::filesystem::path test_ca_file;
};

enum class PostFailure {
    address,      // not an https address
    resolve,      // no address for the host name
    connect,      // nobody answers there
    timeout,      // no answer within the timeout
    secure,       // no secure connection came about
    certificate,  // the server's certificate was refused
    status,       // an answer other than 2xx
    cancelled,    // the program is closing
    other,        // anything else; `code` is the library's
};

struct PostError {
    PostFailure kind = PostFailure::other;
    long code = 0;  // the HTTP status for `status`, the library's error code for `other`
};

// Posts `body` as application/json. No redirect is followed: a 3xx answer
// fails with its status. The answer's body is read and dropped. Gives up
// when `stopping` turns true.
Expected<Unit, PostError> http_post(const HttpPost& post, const std::atomic<bool>& stopping);

#ifndef _WIN32
// libcurl's global set-up, once per process, for every transfer.
void init_curl_once();
#endif

}  // namespace afk::app
