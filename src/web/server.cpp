#include "tarn/web/server.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <deque>
#include <fstream>
#include <iterator>
#include <list>
#include <system_error>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "access.hpp"
#include "afk/json_input.hpp"
#include "afk/post_gate.hpp"
#include "afk/secret.hpp"
#include "mcproto/buf.hpp"
#include "request.hpp"
#include "response.hpp"
#include "server_loop.hpp"

// The Unix socket, where the folder around it can be checked (POSIX).
#if defined(BOOST_ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
#define TARN_WEB_LOCAL_SOCKETS 1
#else
#define TARN_WEB_LOCAL_SOCKETS 0
#endif

namespace tarn::web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using boost::system::error_code;
using namespace std::chrono_literals;
using Protocol = asio::generic::stream_protocol;
using Stream = beast::basic_stream<Protocol>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Open connections: beyond it accept waits for one to close.
constexpr std::size_t kMaxConnections = 128;
// Connections that have not yet shown a credential: beyond it the oldest goes,
// so that a flood of them cannot keep the owner out.
constexpr std::size_t kMaxUnauthenticated = 32;
constexpr std::size_t kMaxSseBacklog = 4096;  // messages queued per stream
constexpr std::size_t kMaxCalls = 32;         // commands in one request
constexpr std::size_t kReadBuffer = kMaxHeaderBytes + 4096;
// An authenticated connection waits this long for its next request.
constexpr auto kIdleTimeout = 120s;
constexpr auto kWriteTimeout = 30s;
constexpr auto kFirstBackoff = 50ms;
constexpr auto kLongestBackoff = 1s;

// One connection, on TCP or the Unix socket. Shared by whatever works on it:
// its coroutine, the stream's writes and the server's lists (which hold it
// weakly, or, for streams, until they drop it).
struct Conn {
    Conn(Protocol::socket socket, std::optional<std::uint16_t> port)
        : stream(std::move(socket)), own_port(port) {}
    ~Conn() { afk::wipe(storage.data(), storage.size()); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Zeroes the read buffer but for the bytes still to be parsed (a next
    // request already sent): a body read through it may carry a password.
    void wipe_spent() {
        const auto data = buffer.data();
        char* begin = storage.data();
        char* first = static_cast<char*>(data.data());
        char* last = first + data.size();
        afk::wipe(begin, static_cast<std::size_t>(first - begin));
        afk::wipe(last, static_cast<std::size_t>(begin + storage.size() - last));
    }

    Stream stream;
    const std::optional<std::uint16_t> own_port;  // nullopt: the Unix socket
    std::array<char, kReadBuffer> storage{};
    beast::flat_static_buffer_base buffer{storage.data(), storage.size()};
    bool authenticated = false;
    std::optional<std::list<std::weak_ptr<Conn>>::iterator> unauthenticated;
    // As an event stream.
    std::string page;
    std::deque<std::shared_ptr<const std::string>> queue;
    bool writing = false;
};

using ConnPtr = std::shared_ptr<Conn>;

// What a request gets: an answer, and whether the connection may serve
// another one after it.
struct Reply {
    Response res;
    bool keep_alive = true;
};

Reply closing(Response res) {
    return Reply{std::move(res), false};
}

// A command's name as sent may be any bytes; the application takes UTF-8.
bool valid_name(std::string_view name) {
    return mc::is_valid_utf8(
        mc::Bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

void write_next(const ConnPtr& c) {
    if (c->queue.empty()) {
        c->writing = false;
        return;
    }
    c->writing = true;
    c->stream.expires_after(kWriteTimeout);
    asio::async_write(c->stream, asio::buffer(*c->queue.front()), [c](error_code ec, std::size_t) {
        if (ec) {
            // The stream's reading notices and drops it.
            c->queue.clear();
            c->writing = false;
            c->stream.close();
            return;
        }
        c->queue.pop_front();
        write_next(c);
    });
}

void enqueue(const ConnPtr& c, std::shared_ptr<const std::string> msg) {
    if (c->queue.size() >= kMaxSseBacklog) {
        c->stream.close();  // a reader that does not keep up
        return;
    }
    c->queue.push_back(std::move(msg));
    if (!c->writing) write_next(c);
}

#ifdef _WIN32
// SO_REUSEADDR would let another socket bind the same port over ours;
// SO_EXCLUSIVEADDRUSE keeps it ours alone ("Using SO_REUSEADDR and
// SO_EXCLUSIVEADDRUSE", Windows Sockets documentation).
using OwnAddress = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#else
// A restart may bind while the last run's connections linger in TIME_WAIT;
// Linux still refuses a second listener on the port.
using OwnAddress = asio::socket_base::reuse_address;
#endif

#ifndef _WIN32
// The socket's folder must be the user's alone: nobody else may reach the
// socket or put one of their own in its place.
std::optional<std::string> check_private_folder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return dir.string() + ": " + std::generic_category().message(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return dir.string() + ": yalnızca senin erişebileceğin bir klasör olmalı (0700)";
    return std::nullopt;
}
#endif

}  // namespace

struct Server::Impl {
    Impl(afk::app::AppState& app, std::string token, ServerOptions options)
        : app(app), access(std::move(token)), options(std::move(options)) {}
    ~Impl() { gate->close(); }

    std::optional<ListenError> listen();
    template <class Acceptor>
    asio::awaitable<void> accept_loop(Acceptor& acceptor, std::optional<std::uint16_t> port);
    void admit(Protocol::socket socket, std::optional<std::uint16_t> port);
    void authenticate(Conn& c);
    void forget_unauthenticated(Conn& c);
    asio::awaitable<void> serve(ConnPtr c);
    asio::awaitable<void> serve_requests(const ConnPtr& c);
    asio::awaitable<std::optional<Reply>> respond(const ConnPtr& c,
                                                  http::request_parser<http::empty_body>& head);
    asio::awaitable<void> run_stream(const ConnPtr& c, std::string page);
    void drop_stream(const ConnPtr& c);
    asio::awaitable<Response> command(std::string_view name, const std::string& body,
                                      const std::string& page, bool gzip);
    asio::awaitable<Response> commands(const std::string& body, const std::string& page, bool gzip);
    asio::awaitable<afk::app::CommandResult> call(const std::string& name,
                                                  const nlohmann::json& args,
                                                  const std::string& page);
    Response unauthorized();
    Response file(std::string_view path, bool gzip);
    void push(std::optional<std::string> page, const std::string& event, const std::string& data);

    // First, so that it goes last: the connections' coroutines end with it.
    asio::io_context io{1};
    // Answers from other threads (the update commands) while the server lives.
    std::shared_ptr<afk::PostGate> gate = std::make_shared<afk::PostGate>(io);
    afk::app::AppState& app;
    Access access;
    const ServerOptions options;
    std::optional<asio::ip::tcp::acceptor> tcp;
    std::optional<std::uint16_t> port;
#if TARN_WEB_LOCAL_SOCKETS
    std::optional<asio::local::stream_protocol::acceptor> local;
#endif
    // Never expires: cancelled when a connection closes.
    asio::steady_timer room{io, asio::steady_timer::time_point::max()};
    std::optional<asio::signal_set> signals;
    std::size_t open = 0;
    std::list<std::weak_ptr<Conn>> unauthenticated;
    std::list<ConnPtr> streams;
    std::atomic<std::size_t> listeners{0};
};

std::optional<ListenError> Server::Impl::listen() {
    if (options.port) {
        error_code ec;
        tcp.emplace(io);
        const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), *options.port);
        tcp->open(at.protocol(), ec);
        if (!ec) tcp->set_option(OwnAddress(true), ec);
        if (!ec) tcp->bind(at, ec);
        if (!ec) tcp->listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) port = tcp->local_endpoint(ec).port();
        if (ec)
            return ListenError{true, "127.0.0.1:" + std::to_string(*options.port) +
                                         " dinlenemiyor: " + ec.message()};
    }
    if (options.socket) {
#if TARN_WEB_LOCAL_SOCKETS
        const fs::path& path = *options.socket;
        if (auto bad = check_private_folder(path.parent_path())) return ListenError{false, *bad};
        using local_protocol = asio::local::stream_protocol;
        error_code ec;
        std::error_code fs_ec;
        if (fs::is_socket(fs::symlink_status(path, fs_ec))) {
            // Left by a program that ended; one that still answers keeps it.
            local_protocol::socket probe(io);
            probe.connect(local_protocol::endpoint(path.string()), ec);
            if (!ec)
                return ListenError{false, path.string() + ": başka bir kopya bu soketi kullanıyor"};
            fs::remove(path, fs_ec);
        }
        local.emplace(io);
        const local_protocol::endpoint at(path.string());
        local->open(at.protocol(), ec);
        if (!ec) local->bind(at, ec);
        if (!ec) local->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return ListenError{false, path.string() + ": " + ec.message()};
        ::chmod(path.c_str(), 0600);
#else
        return ListenError{false, "Unix soketi bu sistemde yok"};
#endif
    }
    return std::nullopt;
}

template <class Acceptor>
asio::awaitable<void> Server::Impl::accept_loop(Acceptor& acceptor,
                                                std::optional<std::uint16_t> own_port) {
    auto backoff = kFirstBackoff;
    for (;;) {
        while (open >= kMaxConnections)
            co_await room.async_wait(use_tuple);
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec == asio::error::no_descriptors ||
            ec == boost::system::errc::too_many_files_open_in_system ||
            ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
            // The connection stays in the backlog: try again later instead of
            // at once, which would spin.
            asio::steady_timer pause(io, backoff);
            co_await pause.async_wait(use_tuple);
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLongestBackoff);
            continue;
        }
        backoff = kFirstBackoff;
        if (ec) continue;  // one connection's trouble (reset before it was taken)
        if constexpr (std::is_same_v<Acceptor, asio::ip::tcp::acceptor>) {
            // Small answers go out at once: Nagle's wait costs a round trip
            // over a tunnel.
            error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        }
        admit(Protocol::socket(std::move(socket)), own_port);
    }
}

void Server::Impl::admit(Protocol::socket socket, std::optional<std::uint16_t> own_port) {
    auto c = std::make_shared<Conn>(std::move(socket), own_port);
    if (unauthenticated.size() >= kMaxUnauthenticated) {
        if (auto oldest = unauthenticated.front().lock()) {
            oldest->unauthenticated.reset();
            oldest->stream.close();
        }
        unauthenticated.pop_front();
    }
    c->unauthenticated = unauthenticated.insert(unauthenticated.end(), c);
    ++open;
    asio::co_spawn(io, serve(std::move(c)), asio::detached);
}

void Server::Impl::forget_unauthenticated(Conn& c) {
    if (!c.unauthenticated) return;
    unauthenticated.erase(*c.unauthenticated);
    c.unauthenticated.reset();
}

void Server::Impl::authenticate(Conn& c) {
    c.authenticated = true;
    forget_unauthenticated(c);
}

asio::awaitable<void> Server::Impl::serve(ConnPtr c) {
    try {
        co_await serve_requests(c);
    } catch (const std::exception&) {
        // (out of memory, mostly): the connection goes, the server stays
    }
    // Not in a destructor: a coroutine destroyed with the io_context at the
    // end leaves the lists alone.
    forget_unauthenticated(*c);
    c->stream.close();
    --open;
    room.cancel();
}

asio::awaitable<void> Server::Impl::serve_requests(const ConnPtr& c) {
    for (;;) {
        http::request_parser<http::empty_body> head;
        head.header_limit(kMaxHeaderBytes);
        // The announced length is judged once the sender is known (413).
        head.body_limit(boost::none);
        c->stream.expires_after(c->authenticated ? std::chrono::milliseconds(kIdleTimeout)
                                                 : options.request_timeout);
        auto [ec, n] = co_await http::async_read_header(c->stream, c->buffer, head, use_tuple);
        (void)n;
        std::optional<Reply> reply;
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            reply = closing(error_reply(http::status::request_header_fields_too_large,
                                        "header_too_large", "istek başlığı çok uzun"));
        } else if (ec &&
                   ec.category() == http::make_error_code(http::error::bad_method).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
            reply =
                closing(error_reply(http::status::bad_request, "bad_request", "geçersiz istek"));
        } else if (ec) {
            co_return;  // closed, reset or too slow
        }
        // Read before respond() moves the head into the body's parser.
        const bool client_keeps = !ec && head.get().keep_alive();
        const unsigned version = ec ? 11 : head.get().version();
        if (!ec) {
            reply = co_await respond(c, head);
            if (!reply) co_return;  // an event stream that ended, or a body that did not come
        }
        c->wipe_spent();
        const bool keep_alive = reply->keep_alive && client_keeps;
        reply->res.version(version);
        reply->res.keep_alive(keep_alive);
        reply->res.prepare_payload();
        c->stream.expires_after(kWriteTimeout);
        auto [wec, wn] = co_await http::async_write(c->stream, reply->res, use_tuple);
        (void)wn;
        if (wec || !keep_alive) break;
    }
    error_code ignored;
    c->stream.socket().shutdown(Protocol::socket::shutdown_send, ignored);
}

asio::awaitable<std::optional<Reply>> Server::Impl::respond(
    const ConnPtr& c, http::request_parser<http::empty_body>& head) {
    const auto& req = head.get();
    // A body the answer does not read must not be taken for the next request.
    const bool body_follows = head.content_length().value_or(0) > 0;
    const auto refuse = [body_follows](Response res) {
        return Reply{std::move(res), !body_follows};
    };
    if (req.count(http::field::host) > 1 || req.count(http::field::content_length) > 1)
        co_return closing(error_reply(http::status::bad_request, "bad_request", "geçersiz istek"));
    if (req.count(http::field::host) == 0 ||
        !is_own_host(std::string_view(req[http::field::host]), c->own_port))
        // A page whose name was rebound to 127.0.0.1 sends its own name.
        co_return closing(
            error_reply(http::status::forbidden, "forbidden_host", "izin verilmeyen Host başlığı"));
    if (req.count(http::field::transfer_encoding))
        // Bodies come with a length only.
        co_return closing(error_reply(http::status::bad_request, "bad_request", "geçersiz istek"));

    const std::string_view target(req.target());
    const std::string_view path = target_path(target);
    const bool gzip = accepts_gzip(std::string_view(req[http::field::accept_encoding]));
    const auto credential = bearer(std::string_view(req[http::field::authorization]));

    if (req.method() == http::verb::get && path == "/events") {
        const auto session = query_value(target, "session");
        if (!session || !access.is_session(*session)) co_return refuse(unauthorized());
        authenticate(*c);
        auto named = query_value(target, "page");
        std::string page = named && is_page_id(*named) ? *named : std::string();
        co_await run_stream(c, std::move(page));
        co_return std::nullopt;
    }
    if (req.method() == http::verb::get && path == "/session") {
        // What the sign-in screen tells the user: where the token is.
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        if (options.token_file) body["tokenFile"] = options.token_file->string();
        co_return refuse(reply(http::status::ok, "application/json", body.dump()));
    }
    if (req.method() == http::verb::post && path == "/session") {
        // The token or a one-time code, for a session credential of the tab.
        if (!credential || !(access.is_token(*credential) || access.take_code(*credential)))
            co_return refuse(unauthorized());
        authenticate(*c);
        auto session = access.new_session();
        if (!session)
            co_return refuse(error_reply(http::status::internal_server_error, "internal",
                                         "güvenli rastgele sayı kaynağı yok"));
        const nlohmann::ordered_json body{{"session", *session}};
        co_return refuse(reply(http::status::ok, "application/json", body.dump()));
    }
    // One command (/ipc/<name>), or several in one request (/ipc: the page's
    // calls of one moment, one round trip over a slow link).
    const auto name = command_name(path);
    if (req.method() == http::verb::post && (name || path == "/ipc")) {
        if (!credential || !(access.is_session(*credential) || access.is_token(*credential)))
            co_return refuse(unauthorized());
        authenticate(*c);
        if (head.content_length().value_or(0) > kMaxBodyBytes)
            co_return closing(error_reply(http::status::payload_too_large, "body_too_large",
                                          "istek gövdesi çok büyük"));
        const std::string page_header(req["Tarn-Page"]);
        const std::string page = is_page_id(page_header) ? page_header : std::string();
        // The body is read only now, into a string sized for it at once: a
        // growing one would leave copies of a password behind.
        http::request_parser<http::string_body> full(std::move(head));
        full.body_limit(kMaxBodyBytes);
        struct WipeBody {
            std::string& body;
            ~WipeBody() { afk::wipe(body); }
        } wipe{full.get().body()};
        if (body_follows) {
            c->stream.expires_after(options.request_timeout);
            auto [ec, n] = co_await http::async_read(c->stream, c->buffer, full, use_tuple);
            (void)n;
            c->wipe_spent();
            if (ec) co_return std::nullopt;
        }
        // (Each awaited value in a statement of its own: g++ 12 mishandles
        // one awaited inside a braced initialiser or a ?: expression.)
        Response res;
        if (name)
            res = co_await command(*name, full.get().body(), page, gzip);
        else
            res = co_await commands(full.get().body(), page, gzip);
        co_return Reply{std::move(res)};
    }
    if (req.method() != http::verb::get)
        co_return refuse(error_reply(http::status::method_not_allowed, "method_not_allowed",
                                     "bu yöntem desteklenmiyor"));
    co_return refuse(file(path, gzip));
}

asio::awaitable<void> Server::Impl::run_stream(const ConnPtr& c, std::string page) {
    c->page = std::move(page);
    streams.push_back(c);
    ++listeners;
    enqueue(c, std::make_shared<const std::string>(
                   "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                   "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                   "X-Content-Type-Options: nosniff\r\n\r\n: open\n\n"));
    // A browser that goes away closes its stream: noticed at once, so that
    // the shell knows whether anyone listens.
    c->stream.expires_never();
    std::array<char, 256> sink;
    for (;;) {
        auto [ec, n] = co_await c->stream.async_read_some(asio::buffer(sink), use_tuple);
        (void)n;
        if (ec) break;
    }
    drop_stream(c);
}

void Server::Impl::drop_stream(const ConnPtr& c) {
    streams.remove(c);
    --listeners;
    c->queue.clear();
    for (const auto& other : streams)
        if (other->page == c->page) return;
    // The page's last stream: its chat focus goes with it.
    (void)afk::app::dispatch(app, "chat_focus", nlohmann::json{{"id", nullptr}}, c->page);
}

void Server::Impl::push(std::optional<std::string> page, const std::string& event,
                        const std::string& data) {
    asio::post(io, [this, page = std::move(page),
                    msg = std::make_shared<const std::string>("event: " + event +
                                                              "\ndata: " + data + "\n\n")] {
        for (auto it = streams.begin(); it != streams.end();) {
            auto c = *it++;  // enqueue may close it; its reading drops it later
            if (!page || c->page == *page) enqueue(c, msg);
        }
    });
}

// A command may answer later from another thread (the update commands): the
// answer is handed back to the io_context, which wakes the request.
asio::awaitable<afk::app::CommandResult> Server::Impl::call(const std::string& name,
                                                            const nlohmann::json& args,
                                                            const std::string& page) {
    struct Pending {
        explicit Pending(asio::io_context& io) : wake(io, asio::steady_timer::time_point::max()) {}
        asio::steady_timer wake;
        std::optional<afk::app::CommandResult> result;
    };
    auto pending = std::make_shared<Pending>(io);
    afk::app::dispatch_async(
        app, name, args,
        [gate = gate, pending](afk::app::CommandResult r) {
            gate->post([pending, r = std::move(r)] {
                pending->result = r;
                pending->wake.cancel();
            });
        },
        page);
    while (!pending->result)
        co_await pending->wake.async_wait(use_tuple);
    co_return std::move(*pending->result);
}

asio::awaitable<Response> Server::Impl::command(std::string_view name, const std::string& body,
                                                const std::string& page, bool gzip) {
    if (!valid_name(name))
        co_return error_reply(http::status::bad_request, "bad_command", "geçersiz komut adı");
    auto args =
        afk::parse_json_input(body.empty() ? std::string_view("{}") : std::string_view(body));
    if (!args) co_return bad_arguments(args.error());
    struct WipeArgs {
        nlohmann::json& args;
        ~WipeArgs() { afk::wipe_json(args); }
    } wipe{*args};
    if (!args->is_object()) co_return bad_arguments("bir JSON nesnesi olmalı");
    afk::app::CommandResult result = afk::fail("iç hata");
    try {
        const std::string command_name(name);
        result = co_await call(command_name, *args, page);
    } catch (const std::exception&) {
        co_return error_reply(http::status::internal_server_error, "internal", "iç hata");
    }
    if (!result) co_return error_reply(http::status::bad_request, "command_failed", result.error());
    Response res = reply(http::status::ok, "application/json",
                         result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (gzip) compress(res);
    co_return res;
}

// [{"cmd": name, "args": {...}}, ...] answered as [{"ok": value} or
// {"err": text}, ...], in order.
asio::awaitable<Response> Server::Impl::commands(const std::string& body, const std::string& page,
                                                 bool gzip) {
    auto calls = afk::parse_json_input(body);
    if (!calls) co_return bad_arguments(calls.error());
    struct WipeCalls {
        nlohmann::json& calls;
        ~WipeCalls() { afk::wipe_json(calls); }
    } wipe{*calls};
    if (!calls->is_array() || calls->size() > kMaxCalls)
        co_return bad_arguments("en fazla " + std::to_string(kMaxCalls) +
                                " komutluk bir JSON dizisi olmalı");
    nlohmann::ordered_json replies = nlohmann::ordered_json::array();
    for (const auto& one : *calls) {
        nlohmann::ordered_json answer = nlohmann::ordered_json::object();
        const auto field = [&one](const char* key) {
            return one.is_object() && one.contains(key) ? &one.at(key) : nullptr;
        };
        const nlohmann::json* cmd = field("cmd");
        const nlohmann::json* args = field("args");
        if (!cmd || !cmd->is_string() || !valid_name(cmd->get_ref<const std::string&>())) {
            answer["err"] = "geçersiz komut adı";
        } else if (args && !args->is_object()) {
            answer["err"] = "geçersiz argümanlar: bir JSON nesnesi olmalı";
        } else {
            const std::string command_name = cmd->get<std::string>();
            const nlohmann::json none = nlohmann::json::object();
            afk::app::CommandResult result = afk::fail("iç hata");
            try {
                result = co_await call(command_name, args ? *args : none, page);
            } catch (const std::exception&) {
            }
            if (result)
                answer["ok"] = std::move(*result);
            else
                answer["err"] = result.error();
        }
        replies.push_back(std::move(answer));
    }
    Response res = reply(http::status::ok, "application/json",
                         replies.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (gzip) compress(res);
    co_return res;
}

Response Server::Impl::unauthorized() {
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    if (options.token_file) extra["tokenFile"] = options.token_file->string();
    return error_reply(http::status::unauthorized, "unauthorized", "erişim anahtarı geçersiz",
                       extra);
}

Response Server::Impl::file(std::string_view path, bool gzip) {
    const auto rel = static_file(path);
    if (!rel) return not_found();
    std::string bytes;
    std::string packed;  // the gzip form, when there is one
    std::string mime;
    if (options.ui_dir) {
        // Resolved with its links: nothing outside the folder is served.
        const auto read = [&](const std::string& name, std::string& out) {
            const auto found = resolve_inside(*options.ui_dir, name);
            if (!found) return false;
            std::ifstream in(*found, std::ios::binary);
            if (!in) return false;
            out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return true;
        };
        if (!read(*rel, bytes)) return not_found();
        if (rel->size() < 3 || rel->substr(rel->size() - 3) != ".gz") read(*rel + ".gz", packed);
        mime = mime_of(*rel);
    } else {
        if (!options.embedded)
            return error_reply(http::status::not_found, "no_page",
                               "sayfa yok: tarn-host'u --ui-dir ile başlat");
        const auto found = options.embedded(*rel);
        if (!found) return not_found();
        bytes = found->bytes;
        packed = found->gzip;
        mime = found->mime;
    }
    const bool packed_form = !packed.empty();
    Response res = reply(http::status::ok, mime, gzip && packed_form ? packed : bytes);
    if (gzip && packed_form) res.set(http::field::content_encoding, "gzip");
    if (packed_form) res.set(http::field::vary, "Accept-Encoding");
    // Named after their content: a new build has new names.
    if (is_immutable(*rel))
        res.set(http::field::cache_control, "public, max-age=31536000, immutable");
    return res;
}

afk::Expected<std::unique_ptr<Server>, ListenError> Server::open(afk::app::AppState& app,
                                                                 std::string token,
                                                                 ServerOptions options) {
    auto impl = std::make_unique<Impl>(app, std::move(token), std::move(options));
    if (auto error = impl->listen()) return *error;
    auto& im = *impl;
    if (im.tcp) asio::co_spawn(im.io, im.accept_loop(*im.tcp, im.port), asio::detached);
#if TARN_WEB_LOCAL_SOCKETS
    if (im.local) asio::co_spawn(im.io, im.accept_loop(*im.local, std::nullopt), asio::detached);
#endif
    return std::make_unique<Server>(std::move(impl));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() = default;

std::optional<std::uint16_t> Server::port() const {
    return impl_->port;
}

std::optional<fs::path> Server::socket() const {
#if TARN_WEB_LOCAL_SOCKETS
    if (impl_->local) return impl_->options.socket;
#endif
    return std::nullopt;
}

void Server::run() {
    impl_->io.restart();
    impl_->io.run();
}

void Server::stop() {
    impl_->io.stop();
}

std::optional<std::string> Server::new_code() {
    return impl_->access.new_code();
}

void Server::push(const std::string& event, const std::string& data) {
    impl_->push(std::nullopt, event, data);
}

void Server::push_to(const std::string& page, const std::string& event, const std::string& data) {
    impl_->push(page, event, data);
}

std::size_t Server::listeners() const {
    return impl_->listeners.load();
}

void stop_on_signals(Server& server, std::function<void()> on_stop) {
    auto& im = server.impl();
    im.signals.emplace(im.io, SIGINT, SIGTERM);
#ifdef SIGHUP
    // A closed terminal (an SSH session that ends) asks politely as well.
    im.signals->add(SIGHUP);
#endif
    im.signals->async_wait([on_stop = std::move(on_stop)](error_code ec, int) {
        if (!ec && on_stop) on_stop();
    });
}

void post_to_server(Server& server, std::function<void()> fn) {
    asio::post(server.impl().io, std::move(fn));
}

}  // namespace tarn::web
