// Alert words on the core thread: what marking costs per recorded line (20
// Turkish words against a chat line and against the longest line a history
// keeps; and the worst words for a search, 20 of the longest of one letter
// with another at the end, against the longest line of that letter), and how
// long a change of the words holds the registry's lock while three full
// histories are marked afresh.
//   chat_bench  prints `RESULT alert_us_per_line`, `alert_us_per_longest_line`,
//   `alert_us_worst_words_longest_line` and `alert_remark_ms_3000_lines` last
//   (best of five, CPU time).
#include <cstdio>
#include <string>
#include <vector>

#include "afk/registry.hpp"
#include "best_of.hpp"

namespace {

std::vector<std::string> turkish_words() {
    return {"ışık",  "elmas",    "çiğ köfte", "şeker", "İstanbul", "ağaç",   "göl",
            "ödül",  "kılıç",    "zırh",      "takas", "satılık",  "yardım", "hile",
            "admin", "etkinlik", "sandık",    "büyü",  "iksir",    "kale"};
}

void BM_TypicalLine(benchmark::State& state) {
    const auto list = turkish_words();
    const afk::AlertWords words(list);
    const afk::ChatLine line{1,
                             afk::ChatKind::player,
                             {{"[VIP] ", {}},
                              {"Oyuncu42 » selam millet, adada KILIÇ ve ZIRH satıyorum, "
                               "fiyatlar uygun; isteyen özelden yazsın",
                               {}}}};
    for (auto _ : state)
        benchmark::DoNotOptimize(words.marks(line));
}

void BM_LongestLine(benchmark::State& state) {
    const auto list = turkish_words();
    const afk::AlertWords words(list);
    std::string text;
    while (text.size() + 80 < afk::kMaxLineTextBytes)
        text += "adada kılıç ve zırh satıyorum, fiyatlar uygun; isteyen özelden yazsın. ";
    const afk::ChatLine line{1, afk::ChatKind::system, {{text, {}}}};
    for (auto _ : state)
        benchmark::DoNotOptimize(words.marks(line));
}

void BM_WorstWords(benchmark::State& state) {
    std::vector<std::string> list;
    for (int i = 0; i < 20; ++i)
        list.push_back(std::string(afk::kMaxAlertWordChars - 1, 'a') + static_cast<char>('b' + i));
    const afk::AlertWords words(list);
    const afk::ChatLine line{
        1, afk::ChatKind::system, {{std::string(afk::kMaxLineTextBytes, 'a'), {}}}};
    for (auto _ : state)
        benchmark::DoNotOptimize(words.marks(line));
}

// Three accounts with a full history; words that find some of the lines.
void BM_RemarkHistories(benchmark::State& state) {
    struct Sink : afk::EventSink {
        void on_event(afk::CoreEvent) override {}
    } sink;
    afk::BotRegistry registry(3);
    for (const char* id : {"a", "b", "c"}) {
        registry.ensure_record(id);
        const auto gen = *registry.generation_of(id);
        for (std::size_t i = 0; i < afk::kMaxHistoryLines; ++i) {
            registry.record_line(sink, id, gen, afk::ChatKind::player,
                                 {{"Oyuncu" + std::to_string(i) + " » adada elmas var mı, " +
                                       "yoksa kılıç mı alalım?",
                                   {}}},
                                 i);
        }
    }
    const auto list = turkish_words();
    const std::vector<std::string> other(list.begin() + 1, list.end());
    bool flip = false;
    for (auto _ : state) {
        registry.set_alert_words(afk::AlertWords(flip ? other : list));
        flip = !flip;
    }
}

}  // namespace

int main(int argc, char** argv) {
    struct Bench {
        const char* name;
        void (*run)(benchmark::State&);
        benchmark::TimeUnit unit;
        const char* result;
    };
    const Bench benches[] = {
        {"typical_line", BM_TypicalLine, benchmark::kMicrosecond, "alert_us_per_line"},
        {"longest_line", BM_LongestLine, benchmark::kMicrosecond, "alert_us_per_longest_line"},
        {"worst_words", BM_WorstWords, benchmark::kMicrosecond,
         "alert_us_worst_words_longest_line"},
        {"remark_histories", BM_RemarkHistories, benchmark::kMillisecond,
         "alert_remark_ms_3000_lines"},
    };
    for (const Bench& b : benches)
        benchmark::RegisterBenchmark(b.name, b.run)->Unit(b.unit)->Repetitions(5);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The lowest CPU time of each across its repetitions, in its own unit.
    BestOf collector(
        [](const benchmark::BenchmarkReporter::Run& r) -> std::optional<double> {
            return r.GetAdjustedCPUTime();
        },
        true);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    for (const Bench& b : benches) {
        if (const double best = collector.best(b.name); best > 0)
            std::printf("RESULT %s %.2f\n", b.result, best);
    }
    return 0;
}
