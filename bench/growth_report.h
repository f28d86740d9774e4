// A console reporter for benchmarks whose first argument is a record count: after the run it
// prints, for each one measured at 10,000 and at 100,000 records, the ratio of the two times (and
// of each counter), so one run shows whether a step grows linearly (x10) or faster. Medians are
// used when the run has repetitions; the verdict goes by processor time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm::bench {

class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  static constexpr long kSmall = 10000, kLarge = 100000;
  // Linear growth with this much slack still passes.
  static constexpr double kSlack = 1.3;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // "n/rest": the record count first, the other arguments name the case.
      const std::string& args = run.run_name.args;
      const size_t slash = args.find('/');
      const long n = std::atol(args.substr(0, slash).c_str());
      if (n != kSmall && n != kLarge) continue;
      std::string name = run.run_name.function_name + "/*";
      if (slash != std::string::npos) name += args.substr(slash);
      Measure& m = m_measures[name][n];
      if (m.median && !median) continue;  // a repetition after its median: keep the median
      m.median = median;
      m.time = run.GetAdjustedRealTime();
      m.cpu = run.GetAdjustedCPUTime();
      m.counters.clear();
      for (const auto& [counter, value] : run.counters) m.counters.emplace_back(counter, value.value);
    }
  }

  void Finalize() override {
    bool headed = false;
    for (const auto& [name, sizes] : m_measures) {
      auto small = sizes.find(kSmall), large = sizes.find(kLarge);
      if (small == sizes.end() || large == sizes.end() || small->second.time <= 0 || small->second.cpu <= 0)
        continue;
      if (!headed)
        std::printf(
            "\nGrowth from %ld to %ld records (linear: x%.0f, at most x%.1f), on the clock and in processor "
            "time:\n",
            kSmall, kLarge, double(kLarge) / kSmall, kSlack * kLarge / kSmall);
      headed = true;
      PrintRatio(name, small->second.time, large->second.time, small->second.cpu, large->second.cpu);
      for (const auto& [counter, value] : large->second.counters)
        for (const auto& [c, v] : small->second.counters)
          if (c == counter && v > 0 && counter.find("per_second") == std::string::npos)
            PrintRatio("  " + counter + " (processor)", v, value, v, value);
    }
    std::fflush(stdout);
    ConsoleReporter::Finalize();
  }

 private:
  struct Measure {
    bool median = false;
    double time = 0, cpu = 0;
    std::vector<std::pair<std::string, double>> counters;
  };
  // A step passes when its processor time grows linearly; the time on the clock is shown beside it,
  // as a shared machine's load can swell it.
  static void PrintRatio(const std::string& name, double small, double large, double smallCpu,
                         double largeCpu) {
    const double cpu = largeCpu / smallCpu;
    std::printf("  %-48s x%6.1f  x%6.1f  %s\n", name.c_str(), large / small, cpu,
                cpu <= kSlack * kLarge / kSmall ? "linear" : "FASTER THAN LINEAR");
  }
  std::map<std::string, std::map<long, Measure>> m_measures;
};

// The main of a benchmark program with the growth report.
inline int RunWithGrowthReport(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qm::bench
