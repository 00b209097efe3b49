// tarn-host: the development host. Runs the application with the browser
// shell and serves the page, its commands and its events on 127.0.0.1
// (src/web), guarded by a fresh token each start.
//
//   tarn-host [--port N] [--socket PATH] [--data-dir DIR] [--ui-dir DIR] [--brand FILE]
//
// --brand reads a brand.toml at start instead of the compiled-in one, so that
// tests can point the host at a demo proxy of their own; --socket listens on a
// Unix socket as well (in a folder of the user's alone), as the user service
// does. It prints the token and an address with a one-time code.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "afk/app/app.hpp"
#include "tarn/web/host.hpp"
#include "tarn/web/token.hpp"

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
    std::optional<fs::path> socket;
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
        } else if (a == "--socket") {
            o.socket = v;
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
        std::fputs(
            "usage: tarn-host [--port N] [--socket PATH] [--data-dir DIR] [--ui-dir DIR] "
            "[--brand FILE]\n",
            stderr);
        return 2;
    }
    tarn::web::HostRun run;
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
    run.server.socket = options->socket;
#ifdef TARN_HOST_EMBEDDED_UI
    run.server.embedded = tarn::web::embedded_page(tarn::find_ui_asset);
#endif
    // A fresh token each start: the development host keeps nothing.
    run.token = [](const fs::path&, bool) -> afk::Result<tarn::web::HostToken> {
        if (auto token = tarn::web::random_token()) return tarn::web::HostToken{*token, {}};
        return afk::fail("no secure random source");
    };
    run.ready = [](tarn::web::Server& server, const tarn::web::HostToken& token) {
        const auto code = server.new_code();
        std::printf("token %s\nhttp://127.0.0.1:%u/#code=%s\n", token.value.c_str(),
                    server.port().value_or(0), code ? code->c_str() : "");
        std::fflush(stdout);
    };
    const auto end = tarn::web::run_host(std::move(run));
    return end == tarn::web::HostEnd::failed ? 1 : 0;
}
