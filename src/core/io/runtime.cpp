#include "afk/runtime.hpp"

#include <pthread.h>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <deque>
#include <functional>
#include <map>
#include <system_error>

#include "afk/bot.hpp"
#include "afk/clock.hpp"
#include "afk/post_gate.hpp"
#include "afk/resolver.hpp"

namespace afk {

namespace {

using Timer = asio::basic_waitable_timer<CoreClock, CoreWaitTraits>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct BotEntry {
    std::shared_ptr<BotConfigCell> cell;
    std::shared_ptr<BotMailbox> control;
    std::shared_ptr<bool> task_done;  // the task handle: set when the task ends
};

}  // namespace

// Everything of the core that outlives a call: the context, the command
// queue, and the state of the main loop (core thread only).
class CoreRuntime {
  public:
    CoreRuntime(CoreConfig config, std::shared_ptr<EventSink> sink,
                std::shared_ptr<BotRegistry> registry, std::shared_ptr<const TimeSource> time)
        : config_(std::move(config)),
          sink_(std::move(sink)),
          registry_(std::move(registry)),
          time_(std::move(time)) {
        if (!config_.resolver) config_.resolver = system_resolver();
    }

    // Any thread. Posting happens under the lock so that the context is
    // never posted to after the core has ended and released it.
    void send(CoreCommand c) {
        std::lock_guard lock(mu_);
        if (ended_) return;  // dropped; secrets in it wipe themselves
        queue_.push_back(std::move(c));
        asio::post(*ctx_, [this] { wake_->cancel(); });
    }
    bool ended() const {
        std::lock_guard lock(mu_);
        return ended_;
    }

    // Core thread.
    void run() {
        CoreClock::use_on_this_thread(time_.get());
        CoreShared shared(config_, registry_, sink_, CoreClock::now());
        auto gate = std::make_shared<PostGate>(*ctx_);
        shared.post = [gate](std::function<void()> fn) { gate->post(std::move(fn)); };
        shared_ = &shared;
        wake_ = std::make_unique<Timer>(*ctx_);
        asio::co_spawn(*ctx_, main_loop(), [this](std::exception_ptr) { ctx_->stop(); });
        ctx_->run();
        gate->close();
        std::unique_ptr<asio::io_context> ctx;
        {
            std::lock_guard lock(mu_);
            ended_ = true;
            queue_.clear();
            ctx = std::move(ctx_);
        }
        entries_.clear();
        wake_.reset();
        // Bot tasks still running are destroyed with the context, before the
        // shared state they refer to.
        ctx.reset();
        shared_ = nullptr;
        CoreClock::use_on_this_thread(nullptr);
    }

  private:
    asio::awaitable<void> main_loop() {
        auto next_tick = CoreClock::now();
        auto last_mono = CoreClock::now();
        auto last_wall = CoreClock::wall_ms();
        while (true) {
            std::optional<CoreCommand> cmd;
            {
                std::lock_guard lock(mu_);
                if (!queue_.empty()) {
                    cmd = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (cmd) {
                if (std::holds_alternative<Shutdown>(*cmd)) break;
                handle(std::move(*cmd));
                continue;
            }
            const auto now = CoreClock::now();
            if (now >= next_tick) {
                // Missed ticks are not made up: the schedule restarts now.
                next_tick = now + kCoreTick;
                const auto wall = CoreClock::wall_ms();
                const auto mono_elapsed = now > last_mono ? now - last_mono : CoreClock::duration{};
                const std::uint64_t wall_elapsed = wall > last_wall ? wall - last_wall : 0;
                last_mono = now;
                last_wall = wall;
                const auto mono_ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(mono_elapsed).count();
                if (static_cast<std::int64_t>(wall_elapsed) > mono_ms + 15'000 ||
                    mono_elapsed > std::chrono::seconds(30)) {
                    for (auto& [id, e] : entries_) {
                        if (e.control && e.control->live()) e.control->push(BotWake{});
                    }
                }
                continue;
            }
            wake_->expires_at(next_tick);
            co_await wake_->async_wait(use_tuple);
        }
        co_await shutdown();
    }

    asio::awaitable<void> shutdown() {
        for (auto& [id, e] : entries_)
            disconnect(e);
        std::vector<std::shared_ptr<bool>> tasks;
        for (auto& [id, e] : entries_) {
            if (e.task_done) tasks.push_back(std::move(e.task_done));
        }
        const auto deadline = CoreClock::now() + kShutdownWait;
        for (auto& done : tasks) {
            while (!*done && CoreClock::now() < deadline) {
                wake_->expires_after(std::chrono::milliseconds(20));
                co_await wake_->async_wait(use_tuple);
            }
        }
    }

    // A bot task ended by an exception: its channel no longer listens (the
    // next Connect makes a fresh one) and the account shows the error.
    void task_failed(const std::string& id, std::uint64_t generation, BotMailbox& mailbox) {
        mailbox.receiver_done();
        BotStatus st;
        st.state = BotState::error;
        st.detail = std::string(kTaskFailedDetail);
        if (auto old = registry_->status(id)) st.reconnects = old->reconnects;
        shared_->record_line(id, generation, ChatKind::event, {mc::Span{"Hata: " + st.detail, {}}},
                             CoreClock::wall_ms());
        shared_->set_status(id, generation, st, st.detail);
    }

    void disconnect(BotEntry& e) {
        if (e.control && e.control->live()) e.control->push(BotStop{});
    }

    void upsert(BotConfig config) {
        if (!registry_->generation_of(config.id)) return;
        auto it = entries_.find(config.id);
        if (it != entries_.end()) {
            it->second.cell->config = std::move(config);
            return;
        }
        const std::string id = config.id;
        BotEntry e;
        e.cell = std::make_shared<BotConfigCell>(BotConfigCell{std::move(config)});
        entries_.emplace(id, std::move(e));
        if (auto st = registry_->status(id)) sink_->on_event(StatusEvent{id, *st});
    }

    void remove(const std::string& id) {
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        disconnect(it->second);
        if (it->second.control) it->second.control->close();
        entries_.erase(it);
    }

    void handle(CoreCommand cmd) {
        std::visit(
            [this](auto&& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, SyncAll>) {
                    std::vector<std::string> gone;
                    for (auto& [id, e] : entries_) {
                        bool keep = false;
                        for (auto& cfg : c.configs)
                            keep = keep || cfg.id == id;
                        if (!keep) gone.push_back(id);
                    }
                    for (auto& id : gone)
                        remove(id);
                    for (auto& cfg : c.configs)
                        upsert(std::move(cfg));
                } else if constexpr (std::is_same_v<T, Upsert>) {
                    upsert(std::move(c.config));
                } else if constexpr (std::is_same_v<T, Remove>) {
                    remove(c.id);
                } else if constexpr (std::is_same_v<T, Connect>) {
                    auto it = entries_.find(c.id);
                    if (it == entries_.end()) return;
                    BotEntry& e = it->second;
                    if (e.control && e.control->live()) {
                        e.control->push(BotStart{});
                        return;
                    }
                    auto gen = registry_->generation_of(c.id);
                    if (!gen) return;
                    if (e.control) e.control->close();
                    e.control = std::make_shared<BotMailbox>();
                    auto done = std::make_shared<bool>(false);
                    e.task_done = done;
                    asio::co_spawn(*ctx_, run_bot(c.id, e.cell, *shared_, *gen, e.control),
                                   [this, done, mailbox = e.control, id = c.id,
                                    gen = *gen](std::exception_ptr failure) {
                                       *done = true;
                                       if (failure) task_failed(id, gen, *mailbox);
                                   });
                } else if constexpr (std::is_same_v<T, Disconnect>) {
                    auto it = entries_.find(c.id);
                    if (it != entries_.end()) disconnect(it->second);
                } else if constexpr (std::is_same_v<T, DisconnectAll>) {
                    for (auto& [id, e] : entries_)
                        disconnect(e);
                } else if constexpr (std::is_same_v<T, SendChat>) {
                    auto it = entries_.find(c.id);
                    if (it == entries_.end()) return;
                    BotEntry& e = it->second;
                    if (e.control && e.control->live()) {
                        e.control->push(BotChat{std::move(c.text)});
                    } else if (auto gen = registry_->generation_of(c.id)) {
                        shared_->record_line(c.id, *gen, ChatKind::event,
                                             {mc::Span{"Mesaj gönderilemedi: bağlı değil", {}}},
                                             CoreClock::wall_ms());
                    }
                }
            },
            std::move(cmd));
    }

    CoreConfig config_;
    std::shared_ptr<EventSink> sink_;
    std::shared_ptr<BotRegistry> registry_;
    std::shared_ptr<const TimeSource> time_;  // null: real time

    mutable std::mutex mu_;
    std::deque<CoreCommand> queue_;
    bool ended_ = false;

    std::unique_ptr<asio::io_context> ctx_ = std::make_unique<asio::io_context>(1);
    std::unique_ptr<Timer> wake_;
    CoreShared* shared_ = nullptr;
    std::map<std::string, BotEntry> entries_;
};

CoreHandle::~CoreHandle() {
    shutdown();
}

void CoreHandle::send(CoreCommand command) {
    runtime_->send(std::move(command));
}

void CoreHandle::upsert(BotConfig config) {
    if (!registry_->ensure_record(config.id)) return;
    send(Upsert{std::move(config)});
}

void CoreHandle::remove(const std::string& id) {
    if (registry_->remove(id)) send(Remove{id});
}

std::vector<std::pair<std::string, BotStatus>> CoreHandle::statuses() const {
    return registry_->statuses();
}
std::vector<ChatLine> CoreHandle::history(const std::string& id) const {
    return registry_->history(id);
}
void CoreHandle::clear_history(const std::string& id) {
    registry_->clear_history(id);
}
void CoreHandle::ensure_record(const std::string& id) {
    registry_->ensure_record(id);
}
bool CoreHandle::ended() const {
    return runtime_->ended();
}

void CoreHandle::shutdown() {
    std::lock_guard lock(join_mu_);
    if (!joinable_) return;
    joinable_ = false;
    runtime_->send(Shutdown{});
    if (pthread_equal(pthread_self(), thread_)) {
        pthread_detach(thread_);
    } else {
        pthread_join(thread_, nullptr);
    }
}

namespace {

void* core_main(void* arg) {
    pthread_setname_np(pthread_self(), "afk-core");
    auto* rt = static_cast<std::shared_ptr<CoreRuntime>*>(arg);
    std::shared_ptr<CoreRuntime> runtime = std::move(*rt);
    delete rt;
    runtime->run();
    return nullptr;
}

}  // namespace

std::unique_ptr<CoreHandle> start_core(CoreConfig config, std::shared_ptr<EventSink> sink,
                                       std::shared_ptr<BotRegistry> registry,
                                       std::shared_ptr<const TimeSource> time) {
    std::unique_ptr<CoreHandle> handle(new CoreHandle());
    handle->registry_ = registry;
    handle->runtime_ = std::make_shared<CoreRuntime>(std::move(config), std::move(sink),
                                                     std::move(registry), std::move(time));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kCoreStackBytes);
    auto* arg = new std::shared_ptr<CoreRuntime>(handle->runtime_);
    int rc = pthread_create(&handle->thread_, &attr, core_main, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        throw std::system_error(rc, std::generic_category(), "afk-core");
    }
    handle->joinable_ = true;
    return handle;
}

}  // namespace afk
