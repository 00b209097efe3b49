// The web server in this process, with a real application behind it: who may
// call (sessions, codes, the token), what is read before that (nothing of a
// body), its limits on connections, its keep-alive and pipelining, its
// answers' encoding and caching, its events per page, and its Unix socket.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "../app/test_brand.hpp"
#include "../gunzip.hpp"
#include "access.hpp"
#include "response.hpp"
#include "tarn/web/server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Protocol = asio::generic::stream_protocol;
using Answer = http::response<http::string_body>;
using tarn::test::gunzip;

// A client of the server: raw bytes out, whole answers in, each read bounded
// so that a server that does not answer fails the test instead of hanging it.
class Client {
  public:
    explicit Client(std::uint16_t port) : stream_(io_) {
        asio::ip::tcp::socket s(io_);
        s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
        stream_.socket() = Protocol::socket(std::move(s));
    }
#ifndef _WIN32
    explicit Client(const fs::path& socket) : stream_(io_) {
        asio::local::stream_protocol::socket s(io_);
        s.connect(asio::local::stream_protocol::endpoint(socket.string()));
        stream_.socket() = Protocol::socket(std::move(s));
    }
#endif

    void send(const std::string& bytes) {
        asio::write(stream_.socket(), asio::buffer(bytes));
    }

    // The next answer, or nothing when the connection ends first or it takes
    // longer than `limit`.
    std::optional<Answer> answer(std::chrono::milliseconds limit = 10s) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(16 * 1024 * 1024);
        std::optional<beast::error_code> result;
        http::async_read(stream_, buffer_, parser,
                         [&](beast::error_code ec, std::size_t) { result = ec; });
        run(limit, result);
        if (!result || *result) return std::nullopt;
        return parser.release();
    }

    // Whether the server closed the connection within `limit`.
    bool closed(std::chrono::milliseconds limit = 10s) {
        std::optional<beast::error_code> result;
        stream_.socket().async_read_some(buffer_.prepare(1),
                                         [&](beast::error_code ec, std::size_t) { result = ec; });
        run(limit, result);
        return result && *result;
    }

    // Bytes of an event stream until `text` has come (or `limit` passed).
    std::string read_until(const std::string& text, std::chrono::milliseconds limit = 10s) {
        std::string got = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::array<char, 4096> chunk;
            std::optional<beast::error_code> result;
            std::size_t n = 0;
            stream_.socket().async_read_some(asio::buffer(chunk),
                                             [&](beast::error_code ec, std::size_t got_n) {
                                                 result = ec;
                                                 n = got_n;
                                             });
            run(std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now()),
                result);
            if (!result || *result) break;
            got.append(chunk.data(), n);
        }
        return got;
    }

    void close() {
        stream_.socket().close();
    }

  private:
    void run(std::chrono::milliseconds limit, std::optional<beast::error_code>& result) {
        io_.restart();
        io_.run_for(limit);
        if (!result) {
            stream_.socket().cancel();
            io_.restart();
            io_.run();
        }
    }

    asio::io_context io_;
    beast::basic_stream<Protocol> stream_;
    beast::flat_buffer buffer_;
};

std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extra = {}, const std::string& body = {}) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
           (body.empty() && method == "GET"
                ? std::string()
                : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           "\r\n" + body;
}

// A page folder (index.html and an asset with its gzip form) and the
// application behind a server that runs on a thread of its own.
class WebServer : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("afk-web-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_ / "ui" / "assets");
        std::ofstream(dir_ / "ui" / "index.html") << "<p>index</p>";
        asset_ = std::string(20'000, 'a') + "console.log(1);";
        std::ofstream(dir_ / "ui" / "assets" / "app-1a2b.js", std::ios::binary) << asset_;
        std::ofstream(dir_ / "ui" / "assets" / "app-1a2b.js.gz", std::ios::binary)
            << *tarn::web::gzip(asset_);
        afk::app::AppOptions app_options;
        app_options.brand = afk::app::test::closed_port_brand();
        app_options.data_dir = dir_ / "data";
        auto app = afk::app::start_app(shell_, std::move(app_options));
        ASSERT_TRUE(app) << app.error();
        app_ = std::move(*app);
    }
    void TearDown() override {
        stop();
        app_.reset();
        server_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    tarn::web::ServerOptions options() {
        tarn::web::ServerOptions o;
        o.port = 0;
        o.ui_dir = dir_ / "ui";
        o.token_file = dir_ / "data" / "token";
        return o;
    }
    void start(tarn::web::ServerOptions o) {
        auto opened = tarn::web::Server::open(*app_, token_, std::move(o));
        ASSERT_TRUE(opened) << opened.error().text;
        server_ = std::move(*opened);
        shell_.attach(server_.get());
        thread_ = std::thread([this] { server_->run(); });
        if (server_->port()) host_ = "127.0.0.1:" + std::to_string(*server_->port());
    }
    void stop() {
        shell_.attach(nullptr);
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    Client client() { return Client(*server_->port()); }

    // A session credential for the token.
    std::string session() {
        Client c = client();
        c.send(request("POST", "/session", host_, "Authorization: Bearer " + token_ + "\r\n"));
        auto a = c.answer();
        EXPECT_TRUE(a && a->result() == http::status::ok);
        return a ? json::parse(a->body())["session"].get<std::string>() : std::string();
    }

    fs::path dir_;
    std::string asset_;
    tarn::web::BrowserShell shell_;
    std::unique_ptr<afk::app::AppState> app_;
    const std::string token_ = std::string(32, '7');
    std::unique_ptr<tarn::web::Server> server_;
    std::thread thread_;
    std::string host_;
};

// The token and one-time codes buy a session; a session or the token calls
// commands; only a session opens the events, and only by its whole key.
TEST_F(WebServer, WhoMayCall) {
    start(options());
    const std::string code = *server_->new_code();
    const std::string s = session();
    std::string forged = s;
    forged.back() = forged.back() == '0' ? '1' : '0';
    tarn::web::Access other(std::string(32, '8'));  // another token's session
    const std::string foreign = *other.new_session();
    struct Case {
        const char* what;
        std::string method, target, auth;
        http::status status;
    } cases[] = {
        {"session for a code", "POST", "/session", "Bearer " + code, http::status::ok},
        {"a code is spent", "POST", "/session", "Bearer " + code, http::status::unauthorized},
        {"session for a session", "POST", "/session", "Bearer " + s, http::status::unauthorized},
        {"session for nothing", "POST", "/session", "", http::status::unauthorized},
        {"command with a session", "POST", "/ipc/app_info", "Bearer " + s, http::status::ok},
        {"command with the token", "POST", "/ipc/app_info", "Bearer " + token_, http::status::ok},
        {"command with a forged one", "POST", "/ipc/app_info", "Bearer " + forged,
         http::status::unauthorized},
        {"another token's session", "POST", "/ipc/app_info", "Bearer " + foreign,
         http::status::unauthorized},
        {"command with a code", "POST", "/ipc/app_info", "Bearer " + *server_->new_code(),
         http::status::unauthorized},
        {"command without the scheme", "POST", "/ipc/app_info", token_, http::status::unauthorized},
        {"events with the token", "GET", "/events?session=" + token_, "",
         http::status::unauthorized},
        {"events by a longer key", "GET", "/events?xsession=" + s, "", http::status::unauthorized},
        {"events with two keys", "GET", "/events?session=" + s + "&session=" + s, "",
         http::status::unauthorized},
    };
    for (const auto& c : cases) {
        Client client = this->client();
        client.send(request(c.method, c.target, host_,
                            c.auth.empty() ? "" : "Authorization: " + c.auth + "\r\n"));
        auto a = client.answer();
        ASSERT_TRUE(a) << c.what;
        EXPECT_EQ(a->result(), c.status) << c.what << ": " << a->body();
        if (c.status == http::status::unauthorized) {
            const json body = json::parse(a->body());
            EXPECT_EQ(body["error"], "erişim anahtarı geçersiz") << c.what;
            EXPECT_EQ(body["tokenFile"], (dir_ / "data" / "token").string()) << c.what;
        }
    }
    Client events = client();
    events.send(request("GET", "/events?session=" + s, host_));
    EXPECT_NE(events.read_until(": open").find("200 OK"), std::string::npos);
}

// Nothing of a body is read, nor room made for it, before the Host and the
// credential are accepted: each of these is answered at once, with no body
// sent, and the connection closed (its body would be taken for a request).
TEST_F(WebServer, RefusesBeforeReadingTheBody) {
    start(options());
    const std::string big = "Content-Length: 1048576\r\n";
    struct Case {
        const char* what;
        std::string head;
        http::status status;
    } cases[] = {
        {"no credential", "POST /ipc/account_save HTTP/1.1\r\nHost: " + host_ + "\r\n" + big,
         http::status::unauthorized},
        {"wrong credential",
         "POST /ipc/account_save HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer x\r\n" +
             big,
         http::status::unauthorized},
        {"other host",
         "POST /ipc/account_save HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer " +
             token_ + "\r\n" + big,
         http::status::forbidden},
        {"too large",
         "POST /ipc/account_save HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " +
             token_ + "\r\nContent-Length: 1048577\r\n",
         http::status::payload_too_large},
        {"chunked",
         "POST /ipc/account_save HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " +
             token_ + "\r\nTransfer-Encoding: chunked\r\n",
         http::status::bad_request},
    };
    for (const auto& c : cases) {
        Client client = this->client();
        client.send(c.head + "\r\n");
        auto a = client.answer(5s);
        ASSERT_TRUE(a) << c.what << ": no answer without the body";
        EXPECT_EQ(a->result(), c.status) << c.what;
        EXPECT_FALSE(a->keep_alive()) << c.what;
        EXPECT_TRUE(client.closed()) << c.what;
    }
}

// Connections that never show a credential are capped, the oldest closed
// first; one that has shown one stays, and the server keeps answering.
TEST_F(WebServer, UnauthenticatedConnectionsAreCapped) {
    start(options());
    Client owner = client();
    owner.send(request("POST", "/ipc/app_info", host_, "Authorization: Bearer " + token_ + "\r\n"));
    ASSERT_TRUE(owner.answer());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Client>(*server_->port()));
        idle.back()->send("GET / HTTP/1.1\r\n");  // a head that never ends
    }
    Client late = client();
    late.send(request("GET", "/", host_));
    ASSERT_TRUE(late.answer());
    EXPECT_TRUE(idle.front()->closed(2s));
    owner.send(request("POST", "/ipc/app_info", host_, "Authorization: Bearer " + token_ + "\r\n"));
    auto again = owner.answer();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result(), http::status::ok);
}

// 200 connections end around the moment their request's time runs out, in
// every order of the close and the timer (and some as event streams): no
// completion may touch what another has freed (AddressSanitizer watches).
TEST_F(WebServer, ConnectionsEndingAroundTheTimeoutAreHarmless) {
    auto o = options();
    o.request_timeout = 300ms;
    start(o);
    const std::string s = session();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<Client>(*server_->port()));
        clients.back()->send(i % 4 == 0 ? "GET /events?session=" + s + " HTTP/1.1\r\nHost: " + host_
                                        : "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n");
    }
    const auto opened = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_until(opened + 250ms + std::chrono::microseconds(500 * i));
        if (i % 4 == 0)
            clients[static_cast<std::size_t>(i)]->send(
                "\r\n\r\n");  // the last bytes of a stream's head
        clients[static_cast<std::size_t>(i)]->close();
    }
    std::this_thread::sleep_for(300ms);
    Client after = client();
    after.send(request("GET", "/", host_));
    auto a = after.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body(), "<p>index</p>");
}

// One connection serves request after request, also sent all at once.
TEST_F(WebServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    start(options());
    Client c = client();
    const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
    c.send(request("GET", "/", host_) + request("POST", "/ipc/app_info", host_, auth, "{}") +
           request("GET", "/assets/app-1a2b.js", host_));
    auto index = c.answer();
    auto info = c.answer();
    auto script = c.answer();
    ASSERT_TRUE(index && info && script);
    EXPECT_EQ(index->body(), "<p>index</p>");
    EXPECT_EQ(json::parse(info->body())["version"], "1.0.0");
    EXPECT_TRUE(script->body() == asset_);
    c.send(request("POST", "/ipc/app_info", host_, auth));
    EXPECT_TRUE(c.answer());
}

// The page's calls of one moment in one request, answered in order, each
// with its result or its own error.
TEST_F(WebServer, AnswersSeveralCommandsInOneRequest) {
    start(options());
    const std::string auth = "Authorization: Bearer " + session() + "\r\n";
    const auto post = [&](const std::string& body) {
        Client c = client();
        c.send(request("POST", "/ipc", host_, auth, body));
        return c.answer();
    };
    auto a = post(R"([{"cmd":"app_info"},{"cmd":"no_such","args":{}},{"cmd":5},)"
                  R"({"cmd":"app_info","args":[]},{"cmd":"chat_focus","args":{"id":null}}])");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->result(), http::status::ok) << a->body();
    const json replies = json::parse(a->body());
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[0]["ok"]["version"], "1.0.0");
    EXPECT_EQ(replies[1], json({{"err", "bilinmeyen komut: no_such"}}));
    EXPECT_EQ(replies[2], json({{"err", "geçersiz komut adı"}}));
    EXPECT_EQ(replies[3], json({{"err", "geçersiz argümanlar: bir JSON nesnesi olmalı"}}));
    EXPECT_EQ(replies[4], json({{"ok", nullptr}}));

    json many = json::array();
    for (int i = 0; i < 33; ++i)
        many.push_back({{"cmd", "app_info"}});
    for (const std::string& body : {std::string("{}"), many.dump(), std::string("[")}) {
        auto refused = post(body);
        ASSERT_TRUE(refused) << body;
        EXPECT_EQ(refused->result(), http::status::bad_request) << body;
    }
}

// The page's named files are kept by the browser for good and go out
// compressed to a browser that takes gzip; the page's entry and commands are
// never kept.
TEST_F(WebServer, AnswersAreCompressedAndCachedWhereThatIsRight) {
    start(options());
    struct Case {
        const char* target;
        const char* accept;
        bool gzip;
        const char* cache;
    } cases[] = {
        {"/assets/app-1a2b.js", "gzip, deflate, br", true, "public, max-age=31536000, immutable"},
        {"/assets/app-1a2b.js", "gzip;q=0, br", false, "public, max-age=31536000, immutable"},
        {"/assets/app-1a2b.js", "", false, "public, max-age=31536000, immutable"},
        {"/", "gzip", false, "no-store"},
    };
    for (const auto& c : cases) {
        Client client = this->client();
        client.send(request("GET", c.target, host_,
                            *c.accept ? std::string("Accept-Encoding: ") + c.accept + "\r\n" : ""));
        auto a = client.answer();
        ASSERT_TRUE(a) << c.target;
        EXPECT_EQ((*a)[http::field::cache_control], c.cache) << c.target;
        EXPECT_EQ(a->count(http::field::content_encoding), c.gzip ? 1u : 0u) << c.accept;
        if (std::string(c.target) == "/") continue;
        EXPECT_EQ((*a)[http::field::vary], "Accept-Encoding");
        EXPECT_TRUE((c.gzip ? gunzip(a->body()) : a->body()) == asset_) << c.accept;
    }
    // A command's larger answer too, and never kept.
    tarn::web::Response big = tarn::web::reply(http::status::ok, "application/json",
                                               json(std::vector<std::string>(500, "satır")).dump());
    const std::string plain = big.body();
    tarn::web::compress(big);
    EXPECT_EQ(big[http::field::content_encoding], "gzip");
    EXPECT_LT(big.body().size(), plain.size() / 10);
    EXPECT_TRUE(gunzip(big.body()) == plain);
    EXPECT_EQ(big[http::field::cache_control], "no-store");
}

// An event for one page reaches that page's streams alone.
TEST_F(WebServer, EventsForOnePageReachItsStreamsAlone) {
    start(options());
    const std::string s = session();
    Client a = client();
    Client b = client();
    a.send(request("GET", "/events?session=" + s + "&page=tab-a", host_));
    b.send(request("GET", "/events?session=" + s + "&page=tab-b", host_));
    a.read_until(": open");
    b.read_until(": open");
    server_->push_to("tab-b", "bot-chat", "{\"for\":\"b\"}");
    server_->push("bot-status", "{\"for\":\"all\"}");
    const std::string got_b = b.read_until("\"all\"");
    const std::string got_a = a.read_until("\"all\"");
    EXPECT_NE(got_b.find("event: bot-chat\ndata: {\"for\":\"b\"}\n\n"), std::string::npos) << got_b;
    EXPECT_EQ(got_a.find("bot-chat"), std::string::npos) << got_a;
    EXPECT_NE(got_a.find("event: bot-status"), std::string::npos) << got_a;
}

#ifndef _WIN32
// The Unix socket: in a folder of the user's alone, reached through a
// forward from any local port, never taken over from a running copy.
TEST_F(WebServer, ServesOnAPrivateUnixSocket) {
    const fs::path folder = dir_ / "run";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    auto o = options();
    o.port.reset();
    o.socket = folder / "socket";

    // A folder others may enter is refused.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto refused = tarn::web::Server::open(*app_, token_, o);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().tcp);
    EXPECT_NE(refused.error().text.find("0700"), std::string::npos) << refused.error().text;
    fs::permissions(folder, fs::perms::owner_all);

    // A socket left by a copy that ended is replaced.
    {
        asio::io_context io;
        asio::local::stream_protocol::acceptor left(io, o.socket->string());
    }
    ASSERT_TRUE(fs::is_socket(*o.socket));
    start(o);
    EXPECT_EQ(server_->port(), std::nullopt);
    EXPECT_EQ(server_->socket(), o.socket);
    struct stat st {};
    ASSERT_EQ(::stat(o.socket->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second copy on the same socket is refused while the first answers.
    auto second = tarn::web::Server::open(*app_, token_, o);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text.find("başka bir kopya"), std::string::npos);

    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:47327", true},  {"localhost:8080", true},      {"LOCALHOST", true},
        {"127.0.0.1", true},        {"evil.example:47327", false}, {"127.0.0.2:47327", false},
        {"127.0.0.1:99999", false}, {"127.0.0.1:", false},
    };
    for (const auto& c : cases) {
        Client client(*o.socket);
        client.send(request("POST", "/ipc/app_info", c.host,
                            "Authorization: Bearer " + token_ + "\r\n", "{}"));
        auto a = client.answer();
        ASSERT_TRUE(a) << c.host;
        EXPECT_EQ(a->result(), c.allowed ? http::status::ok : http::status::forbidden) << c.host;
    }
}
#endif

}  // namespace
