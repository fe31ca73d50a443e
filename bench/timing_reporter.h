// The usual benchmark table, plus each benchmark's time per iteration kept
// for the ratios a benchmark prints after its run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        const std::string& args = run.run_name.args;
        // Nanoseconds, whatever unit the table prints in.
        nanoseconds[run.run_name.function_name + (args.empty() ? "" : "/" + args)] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // By name and argument ("BM_ConcurrentClients/4").
  std::map<std::string, double> nanoseconds;
};
