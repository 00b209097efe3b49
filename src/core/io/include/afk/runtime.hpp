// The core thread: one single-threaded Asio context running every account's
// bot task, driven by CoreCommands from the application.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "afk/clock.hpp"
#include "afk/registry.hpp"

namespace afk {

struct SyncAll {
    std::vector<BotConfig> configs;
};
struct Upsert {
    BotConfig config;
};
struct Remove {
    std::string id;
};
struct Connect {
    std::string id;
};
struct Disconnect {
    std::string id;
};
struct DisconnectAll {};
struct SendChat {
    std::string id;
    SecretString text;  // may carry a login command
};
struct Shutdown {};
using CoreCommand =
    std::variant<SyncAll, Upsert, Remove, Connect, Disconnect, DisconnectAll, SendChat, Shutdown>;

// The error of an account whose bot task ended by an exception.
inline constexpr std::string_view kTaskFailedDetail = "Beklenmeyen bir hata oluştu";

inline constexpr auto kCoreTick = std::chrono::seconds(5);
inline constexpr auto kShutdownWait = std::chrono::seconds(3);
inline constexpr std::size_t kCoreStackBytes = 8 * 1024 * 1024;

class CoreRuntime;

// The application's handle on the core. Every operation is thread-safe and
// never waits for the core, except shutdown(), which joins its thread.
class CoreHandle {
  public:
    ~CoreHandle();
    CoreHandle(const CoreHandle&) = delete;
    CoreHandle& operator=(const CoreHandle&) = delete;

    void send(CoreCommand command);
    void upsert(BotConfig config);
    void remove(const std::string& id);
    void connect(const std::string& id) { send(Connect{id}); }
    void disconnect(const std::string& id) { send(Disconnect{id}); }
    void disconnect_all() { send(DisconnectAll{}); }
    void send_chat(const std::string& id, SecretString text) {
        send(SendChat{id, std::move(text)});
    }
    std::vector<std::pair<std::string, BotStatus>> statuses() const;
    std::vector<ChatLine> history(const std::string& id) const;
    void clear_history(const std::string& id);
    // Creates records for the stored accounts at start-up (in order).
    void ensure_record(const std::string& id);
    void shutdown();
    bool ended() const;

    const std::shared_ptr<BotRegistry>& registry() const { return registry_; }

  private:
    friend std::unique_ptr<CoreHandle> start_core(CoreConfig, std::shared_ptr<EventSink>,
                                                  std::shared_ptr<BotRegistry>,
                                                  std::shared_ptr<const TimeSource>);
    CoreHandle() = default;

    std::shared_ptr<CoreRuntime> runtime_;
    std::shared_ptr<BotRegistry> registry_;
    std::mutex join_mu_;
    pthread_t thread_{};
    bool joinable_ = false;
};

// Starts the "afk-core" thread (8 MiB stack) on `time` (null: real time).
// Throws std::system_error when the thread cannot be started.
std::unique_ptr<CoreHandle> start_core(CoreConfig config, std::shared_ptr<EventSink> sink,
                                       std::shared_ptr<BotRegistry> registry,
                                       std::shared_ptr<const TimeSource> time = nullptr);

}  // namespace afk
