// tarn-host: runs the application with the headless shell and serves the page,
// its commands (POST /ipc/<name>) and its events (GET /events, Server-Sent
// Events) on 127.0.0.1, guarded by a random token. Requests that name another
// host are refused (a page whose name was rebound to loopback), and files are
// served only from inside the page's folder.
//
//   tarn-host [--port N] [--data-dir DIR] [--ui-dir DIR] [--brand FILE]
//
// --brand reads a brand.toml at start instead of the compiled-in one, so that
// tests can point the host at a demo proxy of their own.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "afk/app/app.hpp"
#include "server.hpp"

#ifdef TARN_HOST_EMBEDDED_UI
#include "tarn/ui_assets.hpp"
#endif

namespace {

namespace fs = std::filesystem;

struct Options {
    std::uint16_t port = 0;
    std::optional<fs::path> data_dir;
    std::optional<fs::path> ui_dir;
    std::optional<fs::path> brand_file;
};

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        std::string v = argv[++i];
        if (a == "--port") {
            char* end = nullptr;
            unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (*end || n > 65535) return std::nullopt;
            o.port = static_cast<std::uint16_t>(n);
        } else if (a == "--data-dir") {
            o.data_dir = v;
        } else if (a == "--ui-dir") {
            o.ui_dir = v;
        } else if (a == "--brand") {
            o.brand_file = v;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

afk::Result<afk::app::Brand> read_brand(const fs::path& file) {
    auto brand = afk::app::read_brand_file(file);
    if (brand && !afk::app::try_decode_proxy_key(brand->bridge_pubkey))
        return afk::fail("bridge_pubkey 32 baytlık base64 olmalı");
    return brand;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_args(argc, argv);
    if (!options) {
        std::fputs("usage: tarn-host [--port N] [--data-dir DIR] [--ui-dir DIR] [--brand FILE]\n",
                   stderr);
        return 2;
    }
    tarn::host::HostRun run;
    run.program = "tarn-host";
    run.stand_in = true;
    run.app.user = afk::app::DataDirUser::host;
    run.app.data_dir = options->data_dir;
    if (options->brand_file) {
        auto brand = read_brand(*options->brand_file);
        if (!brand) {
            std::fprintf(stderr, "tarn-host: %s: %s\n", options->brand_file->string().c_str(),
                         brand.error().c_str());
            return 1;
        }
        run.app.brand = std::move(*brand);
    }
    run.server.port = options->port;
    run.server.ui_dir = options->ui_dir;
#ifdef TARN_HOST_EMBEDDED_UI
    run.server.embedded = tarn::host::embedded_page(tarn::find_ui_asset);
#endif
    // A fresh token each start: the development host keeps nothing.
    run.token = [](const fs::path&) -> afk::Result<std::string> {
        if (auto token = tarn::host::random_token()) return *token;
        return afk::fail("no secure random source");
    };
    run.ready = [](std::uint16_t port, const std::string& token) {
        std::printf("token %s\nhttp://127.0.0.1:%u/#token=%s\n", token.c_str(), port,
                    token.c_str());
        std::fflush(stdout);
    };
    const auto end = tarn::host::run_host(std::move(run));
    return end == tarn::host::HostEnd::failed ? 1 : 0;
}
