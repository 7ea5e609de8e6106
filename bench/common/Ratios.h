#pragma once
// Reports benchmark figures as ratios to a baseline measured in the same
// run, so that they hold on a noisy machine.
//
//   int main(int argc, char** argv) {
//     return tamsa::bench::runWithRatios(argc, argv, {{"label", "BM_Subject", "BM_Baseline"}});
//   }

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tamsa::bench {

struct RatioPair {
  std::string label;
  std::string subject;   // benchmark name of the measured figure
  std::string baseline;  // benchmark name of its baseline
};

// How much more a subject does with more threads, against how much more its
// baseline does: (subject throughput at n / at 1) / (baseline's at n / at 1).
struct ScalingPair {
  std::string label;
  std::string subjectOne;   // the subject's benchmark with one thread
  std::string subjectMany;  // ... with n threads
  std::string baselineOne;
  std::string baselineMany;
};

// The console reporter, also keeping each benchmark's real time per
// iteration in seconds.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "label: ratio" per pair ("n/a" when a figure was not measured);
  // false when any was missing.
  bool printRatios(const std::vector<RatioPair>& pairs, std::FILE* out = stdout) const {
    bool complete = true;
    for (const RatioPair& pair : pairs) {
      auto subject = seconds_.find(pair.subject);
      auto baseline = seconds_.find(pair.baseline);
      if (subject == seconds_.end() || baseline == seconds_.end() || baseline->second <= 0) {
        std::fprintf(out, "%s: n/a\n", pair.label.c_str());
        complete = false;
        continue;
      }
      std::fprintf(out, "%s: %.3f\n", pair.label.c_str(), subject->second / baseline->second);
    }
    return complete;
  }

  // Prints "label: ratio" per scaling pair, as printRatios does.
  bool printScalings(const std::vector<ScalingPair>& pairs, std::FILE* out = stdout) const {
    bool complete = true;
    for (const ScalingPair& pair : pairs) {
      // Seconds per iteration over all threads: the inverse of throughput.
      const double figures[4] = {find(pair.subjectOne), find(pair.subjectMany), find(pair.baselineOne),
                                 find(pair.baselineMany)};
      if (figures[0] <= 0 || figures[1] <= 0 || figures[2] <= 0 || figures[3] <= 0) {
        std::fprintf(out, "%s: n/a\n", pair.label.c_str());
        complete = false;
        continue;
      }
      const double subjectScaling = figures[0] / figures[1];
      const double baselineScaling = figures[2] / figures[3];
      std::fprintf(out, "%s: %.3f\n", pair.label.c_str(), subjectScaling / baselineScaling);
    }
    return complete;
  }

 private:
  // 0 when the benchmark was not measured.
  double find(const std::string& name) const {
    auto found = seconds_.find(name);
    return found == seconds_.end() ? 0.0 : found->second;
  }

  std::map<std::string, double> seconds_;
};

// Runs the registered benchmarks, then prints the ratios of the pairs and,
// when there are any, of the scaling pairs.
inline int runWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs,
                         const std::vector<ScalingPair>& scalings = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Each figure is the subject's time over the baseline's; a pair whose
  // baseline is the faster run (a throughput) says so in its label.
  std::printf("ratios (lower is faster than the baseline unless the label is a throughput):\n");
  reporter.printRatios(pairs);
  if (!scalings.empty()) {
    std::printf("scaling ratios (higher scales better than the baseline):\n");
    reporter.printScalings(scalings);
  }
  return 0;
}

}  // namespace tamsa::bench
