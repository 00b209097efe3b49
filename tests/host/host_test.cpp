// tarn-host as a process: the token guards commands and events, a command is
// answered, and an event arrives over Server-Sent Events.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string& s) {
    for (std::size_t off = 0; off < s.size();) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        off += static_cast<std::size_t>(n);
    }
}

// Reads until `done` holds for what was read (after `out`), the peer closes,
// or 20 seconds pass.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done,
                       std::string out = {}) {
    char buf[4096];
    for (int i = 0; i < 200 && !done(out); ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_until(int fd, const std::string& text) {
    return read_until(fd, [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

std::string read_all(int fd) {
    return read_until(fd, [](const std::string&) { return false; });
}

class HostProcess : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("afk-host-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const std::string data = (dir_ / "data").string();
            ::execl(TARN_HOST_BIN, TARN_HOST_BIN, "--port", "0", "--data-dir", data.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // "token <hex>\nhttp://127.0.0.1:<port>/#token=<hex>\n"
        const std::string banner = read_until(out[0], "#token=");
        ::close(out[0]);
        const auto t = banner.find("token ");
        const auto colon = banner.find("127.0.0.1:");
        ASSERT_NE(t, std::string::npos) << banner;
        ASSERT_NE(colon, std::string::npos) << banner;
        token_ = banner.substr(t + 6, 32);
        port_ = static_cast<std::uint16_t>(std::stoi(banner.substr(colon + 10)));
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        fs::remove_all(dir_);
    }

    // One request; returns the status code and the body.
    std::pair<int, std::string> request(const std::string& head, const std::string& body = {}) {
        const int fd = connect_to(port_);
        EXPECT_GE(fd, 0);
        if (fd < 0) return {0, {}};
        send_all(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const std::string r = read_all(fd);
        ::close(fd);
        const auto sp = r.find(' ');
        const auto end = r.find("\r\n\r\n");
        if (sp == std::string::npos || end == std::string::npos) return {0, r};
        return {std::stoi(r.substr(sp + 1, 3)), r.substr(end + 4)};
    }
    std::pair<int, std::string> ipc(const std::string& name, const json& args,
                                    const std::string& auth) {
        std::string head = "POST /ipc/" + name + " HTTP/1.1\r\nHost: x\r\n";
        if (!auth.empty()) head += "Authorization: " + auth + "\r\n";
        return request(head, args.dump());
    }

    fs::path dir_;
    pid_t pid_ = -1;
    std::string token_;
    std::uint16_t port_ = 0;
};

TEST_F(HostProcess, RefusesWithoutTheToken) {
    for (const std::string& auth :
         std::vector<std::string>{"", "Bearer wrong", "Bearer " + token_ + "x", token_}) {
        EXPECT_EQ(ipc("app_info", json::object(), auth).first, 401) << auth;
    }
    for (const std::string target : {"/events", "/events?token=wrong", "/events?token="}) {
        EXPECT_EQ(request("GET " + target + " HTTP/1.1\r\nHost: x\r\n").first, 401) << target;
    }
}

TEST_F(HostProcess, AnswersCommandsAndStreamsEvents) {
    const std::string auth = "Bearer " + token_;
    auto [code, body] = ipc("app_info", json::object(), auth);
    ASSERT_EQ(code, 200) << body;
    EXPECT_EQ(json::parse(body)["version"], "1.0.0");
    EXPECT_EQ(ipc("update_status", json::object(), auth), std::make_pair(200, std::string("null")));

    const int events = connect_to(port_);
    ASSERT_GE(events, 0);
    send_all(events, "GET /events?token=" + token_ + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string open = read_until(events, ": open");
    ASSERT_NE(open.find("200 OK"), std::string::npos) << open;

    const json input = {{"username", "Alpha"},
                        {"targetId", "lobby"},
                        {"autoReconnect", false},
                        {"afterCommands", json::array()}};
    auto saved = ipc("account_save", {{"input", input}}, auth);
    ASSERT_EQ(saved.first, 200) << saved.second;
    const std::string id = json::parse(saved.second)["id"];
    // The whole event: its name, its data line and the blank line after it.
    const std::string all = read_until(
        events,
        [](const std::string& s) {
            const auto at = s.find("event: bot-status\n");
            return at != std::string::npos && s.find("\n\n", at) != std::string::npos;
        },
        open);
    ::close(events);
    const auto at = all.find("event: bot-status\ndata: ");
    ASSERT_NE(at, std::string::npos) << all;
    const auto data = all.substr(at + 24, all.find('\n', at + 24) - at - 24);
    const json payload = json::parse(data);
    EXPECT_EQ(payload["id"], id);
    EXPECT_EQ(payload["status"]["state"], "stopped");
}

}  // namespace
