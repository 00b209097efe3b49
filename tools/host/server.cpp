#include "server.hpp"

#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <list>
#include <system_error>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <nlohmann/json.hpp>

#include "afk/app/desktop.hpp"
#include "afk/app/storage.hpp"
#include "afk/crypto.hpp"
#include "http_request.hpp"
#include "mcproto/buf.hpp"

namespace tarn::host {

namespace {

using asio::ip::tcp;
namespace fs = std::filesystem;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxSseBacklog = 4096;  // messages queued per client

std::string mime_of(const fs::path& p) {
    const std::string ext = p.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

// The answers the page can show: Turkish texts, with a fixed code for programs.
std::string unauthorized() {
    return error_response(401, "Unauthorized", "unauthorized", "erişim anahtarı geçersiz");
}
std::string not_found() {
    return error_response(404, "Not Found", "not_found", "bulunamadı");
}
std::string bad_arguments(const std::string& why) {
    return error_response(400, "Bad Request", "bad_arguments", "geçersiz argümanlar: " + why);
}

// Runs `f` when the scope ends, however it ends.
template <class F>
struct OnExit {
    F f;
    ~OnExit() { f(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

// One open /events stream. Writes are queued so that they never overlap.
struct SseClient {
    explicit SseClient(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::deque<std::string> queue;
    bool writing = false;
};

}  // namespace

struct Server::Impl {
    Impl(asio::io_context& io, afk::app::AppState& app, std::string token, ServerOptions options,
         std::atomic<std::size_t>& listeners)
        : io_(io),
          app_(app),
          token_(std::move(token)),
          options_(std::move(options)),
          listeners_(listeners),
          acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options_.port)),
          port_(acceptor_.local_endpoint().port()) {}

    void push(const std::string& event, const std::string& data) {
        asio::post(io_, [this, msg = "event: " + event + "\ndata: " + data + "\n\n"] {
            for (auto it = clients_.begin(); it != clients_.end();) {
                auto& c = *it;
                if (!c->socket.is_open() || c->queue.size() >= kMaxSseBacklog) {
                    it = drop(it);
                    continue;
                }
                c->queue.push_back(msg);
                if (!c->writing) write_next(c);
                ++it;
            }
        });
    }

    std::list<std::shared_ptr<SseClient>>::iterator drop(
        std::list<std::shared_ptr<SseClient>>::iterator it) {
        boost::system::error_code ignored;
        (*it)->socket.close(ignored);
        --listeners_;
        return clients_.erase(it);
    }

    void drop(const std::shared_ptr<SseClient>& c) {
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
            if (*it == c) {
                drop(it);
                return;
            }
    }

    void write_next(const std::shared_ptr<SseClient>& c) {
        if (c->queue.empty()) {
            c->writing = false;
            return;
        }
        c->writing = true;
        asio::async_write(c->socket, asio::buffer(c->queue.front()),
                          [this, c](boost::system::error_code ec, std::size_t) {
                              if (ec) {
                                  c->queue.clear();
                                  c->writing = false;
                                  drop(c);
                                  return;
                              }
                              c->queue.pop_front();
                              write_next(c);
                          });
    }

    // A browser that goes away closes its stream: noticed at once, so that
    // the shell knows whether anyone listens.
    asio::awaitable<void> watch(std::shared_ptr<SseClient> c) {
        char sink[256];
        for (;;) {
            auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(sink), use_tuple);
            (void)n;
            if (ec) break;
        }
        drop(c);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
            if (ec) {
                if (ec == asio::error::operation_aborted) co_return;
                continue;
            }
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        // The watchdog closes a connection that does not deliver its request in time.
        auto watchdog = std::make_shared<asio::steady_timer>(io_, kRequestTimeout);
        watchdog->async_wait([&socket, watchdog](boost::system::error_code ec) {
            if (!ec) {
                boost::system::error_code ignored;
                socket.close(ignored);
            }
        });
        // The request may carry a password: wiped on every way out.
        std::string buf;
        std::string body;
        buf.reserve(kMaxHeaderBytes);  // never moved by growing, so never left behind unwiped
        OnExit wipe{[&] {
            watchdog->cancel();
            afk::wipe(buf);
            afk::wipe(body);
        }};
        auto [ec, n] = co_await asio::async_read_until(
            socket, asio::dynamic_buffer(buf, kMaxHeaderBytes), "\r\n\r\n", use_tuple);
        std::string reply;
        if (ec == asio::error::not_found) {
            reply = error_response(431, "Request Header Fields Too Large", "header_too_large",
                                   "istek başlığı çok uzun");
        } else if (ec) {
            co_return;
        } else if (auto req = parse_head(std::string_view(buf).substr(0, n)); !req) {
            reply = error_response(400, "Bad Request", "bad_request", "geçersiz istek");
        } else if (!req->host || !is_own_host(*req->host, port_)) {
            // A page whose name was rebound to 127.0.0.1 sends its own name.
            reply =
                error_response(403, "Forbidden", "forbidden_host", "izin verilmeyen Host başlığı");
        } else {
            // Room for the whole body at once: a growing buffer would leave
            // copies behind.
            body.reserve(req->content_length);
            body.assign(buf, n, req->content_length);
            if (body.size() < req->content_length) {
                std::size_t have = body.size();
                body.resize(req->content_length);
                auto [rec, got] = co_await asio::async_read(
                    socket, asio::buffer(body.data() + have, body.size() - have), use_tuple);
                if (rec) co_return;
                (void)got;
            }
            body.resize(req->content_length);
            watchdog->cancel();
            if (req->method == "GET" && target_path(req->target) == "/events") {
                afk::wipe(buf);
                co_await open_events(std::move(socket), req->target);
                co_return;
            }
            try {
                reply = co_await handle(*req, body);
            } catch (const std::exception&) {
                reply = error_response(500, "Internal Server Error", "internal", "iç hata");
            }
        }
        watchdog->cancel();
        afk::wipe(buf);
        afk::wipe(body);
        co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
    }

    asio::awaitable<void> open_events(tcp::socket socket, const std::string& target) {
        auto q = target.find("token=");
        std::string_view given;
        if (q != std::string::npos) {
            given = std::string_view(target).substr(q + 6);
            given = given.substr(0, given.find('&'));
        }
        if (!token_equals(given, token_)) {
            std::string reply = unauthorized();
            co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
            co_return;
        }
        auto client = std::make_shared<SseClient>(std::move(socket));
        client->queue.push_back(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\nConnection: keep-alive\r\n\r\n: open\n\n");
        clients_.push_back(client);
        ++listeners_;
        write_next(client);
        asio::co_spawn(io_, watch(client), asio::detached);
    }

    // A command may answer later from another thread (the update commands):
    // the answer is handed back to the io_context, which wakes the request.
    asio::awaitable<afk::app::CommandResult> call(const std::string& name,
                                                  const nlohmann::json& args) {
        struct Pending {
            explicit Pending(asio::io_context& io)
                : wake(io, asio::steady_timer::time_point::max()) {}
            asio::steady_timer wake;
            std::optional<afk::app::CommandResult> result;
        };
        auto pending = std::make_shared<Pending>(io_);
        afk::app::dispatch_async(app_, name, args, [io = &io_, pending](afk::app::CommandResult r) {
            asio::post(*io, [pending, r = std::move(r)] {
                pending->result = r;
                pending->wake.cancel();
            });
        });
        while (!pending->result)
            co_await pending->wake.async_wait(use_tuple);
        co_return std::move(*pending->result);
    }

    asio::awaitable<std::string> handle(const Request& req, const std::string& body) {
        const std::string_view path = target_path(req.target);
        const auto name = command_name(path);
        if (req.method == "POST" && name) {
            constexpr std::string_view bearer = "Bearer ";
            std::string_view auth = req.authorization;
            if (auth.rfind(bearer, 0) != 0 || !token_equals(auth.substr(bearer.size()), token_))
                co_return unauthorized();
            if (!mc::is_valid_utf8(
                    mc::Bytes(reinterpret_cast<const std::uint8_t*>(name->data()), name->size())))
                co_return error_response(400, "Bad Request", "bad_command", "geçersiz komut adı");
            auto args = afk::parse_json_input(body.empty() ? std::string_view("{}")
                                                           : std::string_view(body));
            if (!args) co_return bad_arguments(args.error());
            OnExit wipe{[&] { afk::wipe_json(*args); }};
            if (!args->is_object()) co_return bad_arguments("bir JSON nesnesi olmalı");
            auto result = co_await call(std::string(*name), *args);
            if (!result)
                co_return error_response(400, "Bad Request", "command_failed", result.error());
            co_return response(
                200, "OK", "application/json",
                result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        if (req.method != "GET")
            co_return error_response(405, "Method Not Allowed", "method_not_allowed",
                                     "bu yöntem desteklenmiyor");
        co_return serve_file(path);
    }

    std::string serve_file(std::string_view path) {
        const auto rel = static_file(path);
        if (!rel) return not_found();
        if (!options_.ui_dir) {
            if (!options_.embedded)
                return error_response(404, "Not Found", "no_page",
                                      "sayfa yok: tarn-host'u --ui-dir ile başlat");
            const auto file = options_.embedded(*rel);
            if (!file) return not_found();
            return response(200, "OK", file->mime, file->bytes);
        }
        // Resolved with its links: nothing outside the folder is served.
        const auto file = resolve_inside(*options_.ui_dir, *rel);
        if (!file) return not_found();
        std::ifstream in(*file, std::ios::binary);
        if (!in) return not_found();
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return response(200, "OK", mime_of(*file), data);
    }

    asio::io_context& io_;
    afk::app::AppState& app_;
    const std::string token_;
    const ServerOptions options_;
    std::atomic<std::size_t>& listeners_;
    tcp::acceptor acceptor_;
    const std::uint16_t port_;
    std::list<std::shared_ptr<SseClient>> clients_;
};

Server::Server(asio::io_context& io, afk::app::AppState& app, std::string token,
               ServerOptions options)
    : impl_(std::make_unique<Impl>(io, app, std::move(token), std::move(options), listeners_)) {}

Server::~Server() = default;

std::uint16_t Server::port() const {
    return impl_->port_;
}

void Server::start() {
    asio::co_spawn(impl_->io_, impl_->accept_loop(), asio::detached);
}

void Server::push(const std::string& event, const std::string& data) {
    impl_->push(event, data);
}

void BrowserShell::attach(Server* server) {
    std::lock_guard lock(mu_);
    server_ = server;
}

void BrowserShell::on_restart(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    restart_ = std::move(fn);
}

void BrowserShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mu_);
    if (server_ && server_->listeners() > 0)
        server_->push(event,
                      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool BrowserShell::window_exists() {
    std::lock_guard lock(mu_);
    return server_ && server_->listeners() > 0;
}

void BrowserShell::notify(const std::string& title, const std::string& body) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["title"] = title;
    payload["body"] = body;
    emit("notification", payload);
}

std::optional<std::string> BrowserShell::open_url(const std::string&) {
    // The page opens links in the browser itself.
    return "Bağlantı bu bilgisayarda açılamaz; tarayıcında aç.";
}

std::optional<std::string> BrowserShell::set_autostart(bool) {
    return "Açılışta başlatma burada systemd kullanıcı hizmetiyle yapılır.";
}

void BrowserShell::request_restart() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mu_);
        fn = restart_;
    }
    if (fn) fn();
}

std::optional<std::string> random_token() {
    std::uint8_t b[16];
    if (!afk::crypto::random_bytes(b)) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    afk::crypto::secure_zero(b, sizeof b);
    return out;
}

bool token_equals(std::string_view given, std::string_view token) {
    const auto bytes = [](std::string_view s) {
        return afk::crypto::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return afk::crypto::ct_equal(bytes(given), bytes(token));
}

namespace {

constexpr std::size_t kTokenChars = 32;

bool well_formed(std::string_view t) {
    if (t.size() != kTokenChars) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The token in `file` when it is a small regular file, readable by the user
// alone, holding one well-formed token.
std::optional<std::string> read_token(const fs::path& file) {
    boost::system::error_code ec;
    const auto st = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(st)) return std::nullopt;
#ifndef _WIN32
    // (Windows has no such bits: the profile's folder is the user's alone.)
    using fs::perms;
    if ((st.permissions() & (perms::group_all | perms::others_all)) != perms::none)
        return std::nullopt;
#endif
    std::ifstream in(file, std::ios::binary);
    std::string text(kTokenChars + 2, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!well_formed(text)) return std::nullopt;
    return text;
}

}  // namespace

afk::Result<std::string> load_or_make_token(const fs::path& file, bool renew) {
    if (!renew)
        if (auto kept = read_token(file)) return *kept;
    auto token = random_token();
    if (!token) return afk::fail("güvenli rastgele sayı kaynağı yok");
    if (auto err = afk::app::replace_file(file, *token + "\n"))
        return afk::fail(file.string() + ": " + *err);
    return *token;
}

HostEnd run_host(HostRun run) {
    BrowserShell shell(run.stand_in);
    // The desktop's start-up, with the token in the tray's place: it needs
    // the data directory, and a failure leaves nothing running.
    std::string token;
    bool token_failed = false;
    auto started = afk::app::start_desktop(
        shell, std::move(run.app), [&](afk::app::AppState& app) -> std::optional<std::string> {
            auto made = run.token(app.data_dir);
            if (!made) {
                token_failed = true;
                return made.error();
            }
            token = std::move(*made);
            return std::nullopt;
        });
    if (!started) {
        if (token_failed)
            std::fprintf(stderr, "%s: %s\n", run.program.c_str(), started.error().c_str());
        else
            std::fprintf(stderr, "uygulama başlatılamadı: %s\n", started.error().c_str());
        return HostEnd::failed;
    }
    auto app = std::move(*started);

    asio::io_context io(1);
    std::unique_ptr<Server> server;
    try {
        server = std::make_unique<Server>(io, *app, token, std::move(run.server));
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: %s\n", run.program.c_str(), e.what());
        return HostEnd::failed;
    }
    bool restart = false;
    shell.on_restart([&io, &restart] {
        asio::post(io, [&io, &restart] {
            restart = true;
            io.stop();
        });
    });
    shell.attach(server.get());
    server->start();
    run.ready(server->port(), token);

    asio::signal_set signals(io, SIGINT, SIGTERM);
#ifdef SIGHUP
    // A closed terminal (an SSH session that ends) asks politely as well.
    signals.add(SIGHUP);
#endif
    signals.async_wait([&io](boost::system::error_code, int) { io.stop(); });
    io.run();
    shell.attach(nullptr);
    shell.on_restart(nullptr);
    app.reset();  // the core's shutdown, before the server goes
    return restart ? HostEnd::restart : HostEnd::stopped;
}

}  // namespace tarn::host
