// The uptime record at its bound: three accounts with a full week of
// periods each (kMaxPeriods, every one with a long reason), as a flapping
// connection leaves it. The record is written every minute while an account
// runs, so what one write costs and how large the file is bound the
// heartbeat's cost.
//
// `RESULT timeline_save_ms_full <ms>` (one whole write of history.json) and
// `RESULT history_kib_full <KiB>` (the file it leaves).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "afk/app/storage.hpp"
#include "afk/app/timeline.hpp"

namespace {

namespace fs = std::filesystem;

class NoScheduler : public afk::app::Scheduler {
  public:
    void after(std::chrono::milliseconds, std::function<void()>) override {}
};

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("tarn-timeline-bench-" + afk::app::new_uuid_v4());
    fs::create_directories(dir);
    NoScheduler scheduler;
    std::uint64_t now = 1'760'000'000'000;
    afk::app::Timeline timeline(dir, {}, {"a", "b", "c"}, scheduler, [&] { return now; });
    const std::string reason =
        "Atıldı: Sunucu yeniden başlatılıyor; birkaç dakika içinde yeniden bağlanabilirsin. "
        "Bu sırada sunucuda bakım yapılıyor, anlayışın için teşekkürler.";
    for (std::size_t i = 0; i < afk::app::kMaxPeriods; ++i) {
        now += 60'000;
        for (const char* id : {"a", "b", "c"})
            timeline.record(id, i % 2 ? afk::BotState::online : afk::BotState::waiting, reason);
    }
    constexpr int kRounds = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        if (auto err = timeline.save()) {
            std::fprintf(stderr, "timeline_bench: %s\n", err->c_str());
            return 1;
        }
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    std::printf("RESULT timeline_save_ms_full %.1f\n", took.count() / kRounds);
    std::printf("RESULT history_kib_full %.0f\n",
                static_cast<double>(fs::file_size(dir / afk::app::kHistoryFile)) / 1024.0);
    fs::remove_all(dir);
    return 0;
}
