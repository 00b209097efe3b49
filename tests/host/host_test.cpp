// tarn-host as a process: the token guards commands and events, a command is
// answered, an event arrives over Server-Sent Events, and hostile requests get
// an answer without leaving the page's folder or the loopback name.
#ifdef _WIN32
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) {
    ::closesocket(s);
}
// A byte count for send() and recv().
int io_size(std::size_t n) {
    return static_cast<int>(std::min<std::size_t>(n, 1 << 20));
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) {
    ::close(s);
}
std::size_t io_size(std::size_t n) {
    return n;
}
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

Socket connect_to(std::uint16_t port) {
#ifdef _WIN32
    const Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
#else
    const Socket fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close_socket(fd);
        return kNoSocket;
    }
    return fd;
}

void send_all(Socket fd, const std::string& s) {
    for (std::size_t off = 0; off < s.size();) {
#ifdef _WIN32
        const auto n = ::send(fd, s.data() + off, io_size(s.size() - off), 0);
#else
        const auto n = ::send(fd, s.data() + off, io_size(s.size() - off), kNoSignal);
#endif
        ASSERT_GT(n, 0);
        off += static_cast<std::size_t>(n);
    }
}

// Reads until `done` holds for what was read (after `out`), the peer closes,
// or `seconds` pass.
std::string read_until(Socket fd, const std::function<bool(const std::string&)>& done,
                       std::string out = {}, int seconds = 20) {
    char buf[4096];
    for (int i = 0; i < seconds * 10 && !done(out); ++i) {
#ifdef _WIN32
        WSAPOLLFD p{fd, POLLRDNORM, 0};
        if (::WSAPoll(&p, 1, 100) <= 0) continue;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
#else
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
#endif
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_until(Socket fd, const std::string& text, int seconds = 20) {
    return read_until(
        fd, [&](const std::string& s) { return s.find(text) != std::string::npos; }, {}, seconds);
}

std::string read_all(Socket fd) {
    return read_until(fd, [](const std::string&) { return false; });
}

#ifdef _WIN32
// The host's banner from its standard output, until `text` or its end.
std::string read_pipe_until(HANDLE pipe, const std::string& text) {
    std::string out;
    char buf[512];
    DWORD n = 0;
    while (out.find(text) == std::string::npos && ReadFile(pipe, buf, sizeof buf, &n, nullptr) &&
           n > 0)
        out.append(buf, n);
    return out;
}

int process_id() {
    return static_cast<int>(GetCurrentProcessId());
}

// Winsock for the whole test program.
struct Winsock {
    Winsock() {
        WSADATA wsa;
        ::WSAStartup(MAKEWORD(2, 2), &wsa);
    }
    ~Winsock() { ::WSACleanup(); }
} const winsock;
#else
int process_id() {
    return static_cast<int>(::getpid());
}
#endif

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// `depth` arrays, one inside the other.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

struct Response {
    int code = 0;  // 0: no answer
    std::string body;
    // The `error` text of a JSON error body.
    std::string error() const {
        auto j = json::parse(body, nullptr, false);
        return j.is_object() && j.contains("error") && j["error"].is_string()
                   ? j["error"].get<std::string>()
                   : "(" + body + ")";
    }
};

// The host serves a page folder with a file beside it that must stay out of
// reach, and symbolic links inside and out.
class HostProcess : public testing::Test {
  protected:
    void SetUp() override { start(); }

    // `fd_limit`: the host's RLIMIT_NOFILE, where it is to run out of them.
    void start(int fd_limit = 0) {
        (void)fd_limit;
        dir_ = fs::temp_directory_path() / ("afk-host-" + std::to_string(process_id()));
        fs::remove_all(dir_);
        const fs::path ui = dir_ / "ui";
        fs::create_directories(ui / "sub");
        write_file(dir_ / "secret.txt", "SECRET");
        write_file(ui / "index.html", "<p>index</p>");
        write_file(ui / "sub" / "a.js", "js");
        write_file(ui / "with space.txt", "space");
#ifdef _WIN32
        // Windows allows symbolic links to administrators (or in developer
        // mode) only: the link cases run on Linux.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::wstring command = L"\"" + fs::path(TARN_HOST_BIN).wstring() +
                               L"\" --port 0 --data-dir \"" + (dir_ / "data").wstring() +
                               L"\" --ui-dir \"" + ui.wstring() + L"\"";
        const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &si, &process_);
        CloseHandle(write_end);
        if (!started) CloseHandle(read_end);
        ASSERT_TRUE(started) << GetLastError();
        CloseHandle(process_.hThread);
        const std::string banner = read_pipe_until(read_end, "#code=");
        CloseHandle(read_end);
#else
        fs::create_symlink("index.html", ui / "inner");
        fs::create_symlink("../secret.txt", ui / "out");
        fs::create_symlink("..", ui / "updir");
        fs::create_symlink("/etc", ui / "abs");

        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            if (fd_limit > 0) {
                rlimit low{static_cast<rlim_t>(fd_limit), static_cast<rlim_t>(fd_limit)};
                ::setrlimit(RLIMIT_NOFILE, &low);
            }
            const std::string data = (dir_ / "data").string();
            ::execl(TARN_HOST_BIN, TARN_HOST_BIN, "--port", "0", "--data-dir", data.c_str(),
                    "--ui-dir", ui.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // "token <hex>\nhttp://127.0.0.1:<port>/#code=<hex>\n"
        const std::string banner = read_until(out[0], "#code=");
        ::close(out[0]);
#endif
        const auto t = banner.find("token ");
        const auto colon = banner.find("127.0.0.1:");
        ASSERT_NE(t, std::string::npos) << banner;
        ASSERT_NE(colon, std::string::npos) << banner;
        token_ = banner.substr(t + 6, 32);
        port_ = static_cast<std::uint16_t>(std::stoi(banner.substr(colon + 10)));
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override {
#ifdef _WIN32
        // No signal to end it by: the host is ended outright.
        if (process_.hProcess) {
            TerminateProcess(process_.hProcess, 0);
            WaitForSingleObject(process_.hProcess, 10'000);
            CloseHandle(process_.hProcess);
        }
#else
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
#endif
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // One request as written, with a Content-Length unless `head` has one,
    // on a connection of its own that ends with it.
    Response raw(const std::string& head, const std::string& body = {}) {
        const Socket fd = connect_to(port_);
        EXPECT_NE(fd, kNoSocket);
        if (fd == kNoSocket) return {};
        const bool sized = head.find("Content-Length:") != std::string::npos;
        send_all(fd, head +
                         (sized ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                         "Connection: close\r\n\r\n" + body);
        const std::string r = read_all(fd);
        close_socket(fd);
        const auto sp = r.find(' ');
        const auto end = r.find("\r\n\r\n");
        if (sp == std::string::npos || end == std::string::npos) return {};
        return {std::stoi(r.substr(sp + 1, 3)), r.substr(end + 4)};
    }
    std::string head(const std::string& method, const std::string& target,
                     const std::string& extra = {}) {
        return method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra;
    }
    Response get(const std::string& target) {
        return raw(head("GET", target));
    }
    Response ipc(const std::string& name, const std::string& body, const std::string& auth) {
        return raw(
            head("POST", "/ipc/" + name, auth.empty() ? "" : "Authorization: " + auth + "\r\n"),
            body);
    }
    Response ipc(const std::string& name, const json& args) {
        return ipc(name, args.dump(), "Bearer " + token_);
    }
    // A session credential for the token, as the page gets one.
    std::string session() {
        const Response r =
            raw(head("POST", "/session", "Authorization: Bearer " + token_ + "\r\n"));
        EXPECT_EQ(r.code, 200) << r.body;
        return r.code == 200 ? json::parse(r.body)["session"].get<std::string>() : std::string();
    }

    fs::path dir_;
#ifdef _WIN32
    PROCESS_INFORMATION process_{};
#else
    pid_t pid_ = -1;
#endif
    std::string token_;
    std::uint16_t port_ = 0;
    std::string host_;
};

TEST_F(HostProcess, RefusesWithoutTheToken) {
    for (const std::string& auth :
         std::vector<std::string>{"", "Bearer wrong", "Bearer " + token_ + "x", token_}) {
        const Response r = ipc("app_info", "{}", auth);
        EXPECT_EQ(r.code, 401) << auth;
        EXPECT_EQ(r.error(), "erişim anahtarı geçersiz") << auth;
    }
    // The events take a session, never the token itself in an address.
    for (const std::string& target : std::vector<std::string>{
             "/events", "/events?session=wrong", "/events?session=", "/events?session=" + token_,
             "/events?token=" + token_}) {
        EXPECT_EQ(get(target).code, 401) << target;
    }
}

TEST_F(HostProcess, AnswersCommandsAndStreamsEvents) {
    const Response info = ipc("app_info", json::object());
    ASSERT_EQ(info.code, 200) << info.body;
    EXPECT_EQ(json::parse(info.body)["version"], "1.0.0");
    const Response update = ipc("update_status", json::object());
    EXPECT_EQ(update.code, 200);
    EXPECT_EQ(update.body, "null");

    const Socket events = connect_to(port_);
    ASSERT_GE(events, 0);
    send_all(events, head("GET", "/events?session=" + session()) + "\r\n");
    const std::string open = read_until(events, ": open");
    ASSERT_NE(open.find("200 OK"), std::string::npos) << open;

    const json input = {{"username", "Alpha"},
                        {"targetId", "lobby"},
                        {"autoReconnect", false},
                        {"afterCommands", json::array()}};
    const Response saved = ipc("account_save", {{"input", input}});
    ASSERT_EQ(saved.code, 200) << saved.body;
    const std::string id = json::parse(saved.body)["id"];
    // The whole event: its name, its data line and the blank line after it.
    const std::string all = read_until(
        events,
        [](const std::string& s) {
            const auto at = s.find("event: bot-status\n");
            return at != std::string::npos && s.find("\n\n", at) != std::string::npos;
        },
        open);
    close_socket(events);
    const auto at = all.find("event: bot-status\ndata: ");
    ASSERT_NE(at, std::string::npos) << all;
    const auto data = all.substr(at + 24, all.find('\n', at + 24) - at - 24);
    const json payload = json::parse(data);
    EXPECT_EQ(payload["id"], id);
    EXPECT_EQ(payload["status"]["state"], "stopped");
}

TEST_F(HostProcess, StaticFilesStayInsideTheFolder) {
    struct Case {
        const char* target;
        const char* body;  // null: refused as not found
    } cases[] = {
        {"/", "<p>index</p>"},
        {"/index.html?v=1#top", "<p>index</p>"},
        {"/sub/a.js", "js"},
        {"/with%20space.txt", "space"},
#ifndef _WIN32
        {"/inner", "<p>index</p>"},  // a link that stays inside
#endif
        {"/sub", nullptr},
        {"/sub/", nullptr},
        {"/missing.js", nullptr},
        {"//etc/passwd", nullptr},
        {"/../secret.txt", nullptr},
        {"/sub/../../secret.txt", nullptr},
        {"/sub/../index.html", nullptr},
        {"/./index.html", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/%2E%2E%2Fsecret.txt", nullptr},
        {"/..%2fsecret.txt", nullptr},
        {"/%2fetc%2fpasswd", nullptr},
        {"/..%5csecret.txt", nullptr},
        {"/..\\secret.txt", nullptr},
        {"/%252e%252e/secret.txt", nullptr},
        {"/index.html%00.js", nullptr},
        {"/%zz", nullptr},
#ifndef _WIN32
        {"/out", nullptr},                // a link to the file beside the folder
        {"/updir/secret.txt", nullptr},   // through a link to the parent
        {"/abs/passwd", nullptr},         // through an absolute link
        {"/abs/../secret.txt", nullptr},  // ".." after a link
#endif
    };
    for (const auto& c : cases) {
        const Response r = get(c.target);
        if (c.body) {
            EXPECT_EQ(r.code, 200) << c.target;
            EXPECT_EQ(r.body, c.body) << c.target;
        } else {
            EXPECT_EQ(r.code, 404) << c.target << ": " << r.body;
            EXPECT_EQ(r.error(), "bulunamadı") << c.target;
        }
    }
}

TEST_F(HostProcess, AnswersOnlyItsOwnHostName) {
    const std::string port = std::to_string(port_);
    const std::string events_session = session();
    struct Case {
        std::string host;  // empty: no Host header
        bool allowed;
    } cases[] = {
        {"127.0.0.1:" + port, true},
        {"localhost:" + port, true},
        {"LocalHost:" + port, true},
        {"", false},
        {"attacker.example:" + port, false},
        {"localhost.attacker.example:" + port, false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"127.0.0.1:" + std::to_string(port_ + 1), false},
        {"127.0.0.1:" + port + "0", false},
        {"127.0.0.2:" + port, false},
        {"[::1]:" + port, false},  // the host listens on IPv4 only
        {"127.0.0.1:" + port + "@attacker.example", false},
        {"127.0.0.1:" + port + ", attacker.example", false},
    };
    for (const auto& c : cases) {
        const std::string h = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
        const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
        for (const std::string& request :
             {"GET / HTTP/1.1\r\n" + h, "POST /ipc/app_info HTTP/1.1\r\n" + h + auth,
              "GET /events?session=" + events_session + " HTTP/1.1\r\n" + h}) {
            const std::string line = request.substr(0, request.find(' ', 5));
            if (c.allowed) {
                if (request.rfind("GET /events", 0) == 0) continue;  // a stream: no end to read
                EXPECT_EQ(raw(request).code, 200) << c.host << " " << line;
            } else {
                const Response r = raw(request);
                EXPECT_EQ(r.code, 403) << c.host << " " << line;
                EXPECT_EQ(r.error(), "izin verilmeyen Host başlığı") << c.host << " " << line;
            }
        }
    }
    // A second Host header is refused too.
    EXPECT_EQ(raw(head("GET", "/", "Host: attacker.example\r\n")).code, 400);
}

TEST_F(HostProcess, RefusesDeeplyNestedArguments) {
    struct Case {
        std::size_t depth;  // arrays inside the arguments object
        int code;
    } cases[] = {{31, 200}, {32, 400}, {50'000, 400}};
    for (const auto& c : cases) {
        const Response r =
            ipc("accounts_list", "{\"a\":" + nested_arrays(c.depth) + "}", "Bearer " + token_);
        EXPECT_EQ(r.code, c.code) << c.depth;
        if (c.code == 400) {
            EXPECT_EQ(r.error(), "geçersiz argümanlar: JSON en fazla 32 düzey iç içe olabilir")
                << c.depth;
        }
    }
    EXPECT_EQ(ipc("app_info", json::object()).code, 200);  // still serving
}

TEST_F(HostProcess, EveryRequestGetsAnAnswer) {
    const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        int code;
        const char* error;
    } cases[] = {
        {"command name not UTF-8", head("POST", "/ipc/\xff\xfe", auth), "{}", 400,
         "geçersiz komut adı"},
        {"unknown command", head("POST", "/ipc/no_such", auth), "{}", 400,
         "bilinmeyen komut: no_such"},
        {"arguments not JSON", head("POST", "/ipc/app_info", auth), "{", 400,
         "geçersiz argümanlar: JSON okunamadı"},
        {"arguments not an object", head("POST", "/ipc/app_info", auth), "[]", 400,
         "geçersiz argümanlar: bir JSON nesnesi olmalı"},
        {"arguments not UTF-8", head("POST", "/ipc/app_info", auth), "{\"a\":\"\xff\"}", 400,
         "geçersiz argümanlar: JSON okunamadı"},
        {"no request line", "\r\n", "", 400, "geçersiz istek"},
        {"bad length", head("POST", "/ipc/app_info", auth + "Content-Length: x1\r\n"), "", 400,
         "geçersiz istek"},
        {"body too large", head("POST", "/ipc/app_info", auth + "Content-Length: 99999999\r\n"), "",
         413, "istek gövdesi çok büyük"},
        {"header too large", head("GET", "/", "X-Fill: " + std::string(20'000, 'x') + "\r\n"), "",
         431, "istek başlığı çok uzun"},
        {"other method", head("PUT", "/index.html"), "", 405, "bu yöntem desteklenmiyor"},
    };
    for (const auto& c : cases) {
        const Response r = raw(c.head, c.body);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.body;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(ipc("app_info", json::object()).code, 200);  // still serving
}

// 200 connections end around the moment their request's ten seconds run
// out, in every order of the close and the timer, a quarter of them as
// event streams whose last bytes come then: the host keeps serving, and ends
// cleanly (a use of a freed socket crashed it here before).
TEST_F(HostProcess, ConnectionsEndingAroundTheTimeoutLeaveItServing) {
    const std::string s = session();
    // Each closes within 10 ms of its own timer's expiry, which starts when
    // the host takes the connection (just after it is made).
    std::vector<std::pair<std::chrono::steady_clock::time_point, Socket>> sockets;
    for (int i = 0; i < 200; ++i) {
        const Socket fd = connect_to(port_);
        ASSERT_NE(fd, kNoSocket);
        sockets.emplace_back(std::chrono::steady_clock::now(), fd);
        send_all(fd, i % 4 == 0 ? "GET /events?session=" + s + " HTTP/1.1\r\nHost: " + host_
                                : "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n");
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const auto [made, fd] = sockets[i];
        std::this_thread::sleep_until(made + std::chrono::seconds(10) +
                                      std::chrono::milliseconds(static_cast<int>(i % 20) - 10));
        if (i % 4 == 0) send_all(fd, "\r\n\r\n");
        close_socket(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Response r = get("/");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "<p>index</p>");
}

#ifndef _WIN32
// The resident memory of a process, in KiB (VmRSS).
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Its processor time (user and system), in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// 1,100 connections without the token, each announcing a body of 1 MiB and
// never sending it: none is held or given room, and the owner is answered.
TEST_F(HostProcess, ConnectionsWithoutTheTokenCannotExhaustIt) {
    rlimit fds{};
    ::getrlimit(RLIMIT_NOFILE, &fds);
    fds.rlim_cur = fds.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &fds);
    ASSERT_GE(fds.rlim_cur, 1'200u) << "this test needs 1,200 file descriptors";
    const long before = resident_kib(pid_);
    std::vector<Socket> sockets;
    for (int i = 0; i < 1'100; ++i) {
        const Socket fd = connect_to(port_);
        ASSERT_NE(fd, kNoSocket) << i;
        send_all(fd, "POST /ipc/account_save HTTP/1.1\r\nHost: " + host_ +
                         "\r\nContent-Length: 1048576\r\n\r\n");
        sockets.push_back(fd);
    }
    const Response r = ipc("app_info", json::object());
    EXPECT_EQ(r.code, 200);
    const long grown = resident_kib(pid_) - before;
    EXPECT_LT(grown, 64 * 1024) << "KiB more resident";
    for (const Socket fd : sockets)
        close_socket(fd);
}

// A host started with the descriptors for only a few dozen connections.
class StarvedHost : public HostProcess {
  protected:
    void SetUp() override {}
};

// Out of file descriptors, accept waits and tries again instead of spinning,
// and takes the waiting connections once some are free.
TEST_F(StarvedHost, AcceptWaitsWhileOutOfDescriptors) {
    start(64);
    if (HasFatalFailure()) return;
    const std::string request =
        head("POST", "/ipc/app_info",
             "Authorization: Bearer " + token_ + "\r\nContent-Length: 2\r\n") +
        "\r\n{}";
    std::vector<Socket> served;
    Socket waiting = kNoSocket;
    for (int i = 0; i < 100 && waiting == kNoSocket; ++i) {
        const Socket fd = connect_to(port_);
        ASSERT_NE(fd, kNoSocket);
        send_all(fd, request);
        // Kept open after its answer: authenticated, it holds a descriptor.
        const std::string answer = read_until(fd, "\"version\"", 2);
        if (answer.find("200 OK") != std::string::npos)
            served.push_back(fd);
        else
            waiting = fd;
    }
    ASSERT_NE(waiting, kNoSocket) << "the host never ran out of descriptors";
    const long ticks0 = cpu_ticks(pid_);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu = static_cast<double>(cpu_ticks(pid_) - ticks0) / ::sysconf(_SC_CLK_TCK);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(cpu, wall / 4) << "accept spins while out of descriptors";
    for (std::size_t i = 0; i < 8 && !served.empty(); ++i) {
        close_socket(served.back());
        served.pop_back();
    }
    EXPECT_NE(read_until(waiting, "\"version\"").find("200 OK"), std::string::npos);
    close_socket(waiting);
    for (const Socket fd : served)
        close_socket(fd);
}
#endif

}  // namespace
