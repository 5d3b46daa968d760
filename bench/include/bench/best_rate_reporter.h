// Console reporter that also keeps, for every benchmark, the best value of one counter over
// its runs: with repetitions, the run least disturbed by other load on the machine. The
// summaries that compare us with a reference library read their figures from it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class BestRateReporter : public benchmark::ConsoleReporter {
 public:
  // `counter` is the name of the counter to keep; its values are multiplied by `scale`.
  explicit BestRateReporter(std::string counter, double scale = 1.0)
      : counter_(std::move(counter)), scale_(scale) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = r.counters.find(counter_);
      if (it == r.counters.end()) continue;
      const std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/") + r.run_name.args;
      best_[name] = std::max(best_[name], double(it->second) * scale_);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The best value seen for a benchmark ("Name/arg"), 0 when it did not run.
  double Best(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0.0 : it->second;
  }

 private:
  std::string counter_;
  double scale_;
  std::map<std::string, double> best_;
};

}  // namespace bench
