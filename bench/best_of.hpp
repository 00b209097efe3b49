// The benchmarks' console reporter that also keeps, per benchmark, the best
// of its repetitions of one figure (a counter, a time), for the RESULT lines.
#pragma once

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class BestOf : public benchmark::ConsoleReporter {
  public:
    // The figure of a run, if it has one; the best is the highest, or the
    // lowest with `lowest`.
    using Figure = std::function<std::optional<double>(const Run&)>;

    BestOf(Figure figure, bool lowest)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
          figure_(std::move(figure)),
          lowest_(lowest) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::optional<double> v = figure_(r);
            if (!v) continue;
            auto [it, fresh] = best_.try_emplace(r.run_name.function_name, *v);
            if (!fresh) it->second = lowest_ ? std::min(it->second, *v) : std::max(it->second, *v);
        }
    }

    // 0 for a benchmark that did not run (filtered out).
    double best(const std::string& name) const {
        auto it = best_.find(name);
        return it == best_.end() ? 0.0 : it->second;
    }

  private:
    Figure figure_;
    bool lowest_;
    std::map<std::string, double> best_;
};
