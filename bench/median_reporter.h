// SPDX-License-Identifier: BSD-3-Clause
// A console reporter that also keeps what the benchmarks' ratios are made
// of: the median time of each repeated benchmark, and the median "ratio"
// counter of each one run in turn (over its repetitions, when repeated).
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median_ns;
    std::map<std::string, double> in_turn;
    std::map<std::string, std::vector<double>> in_turn_runs;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median_ns[r.run_name.function_name] = r.GetAdjustedRealTime();
            const auto ratio = r.counters.find("ratio");
            if (r.run_type == Run::RT_Iteration && ratio != r.counters.end()) {
                std::vector<double> &all = in_turn_runs[r.run_name.function_name];
                all.push_back(ratio->second);
                std::vector<double> sorted = all;
                std::sort(sorted.begin(), sorted.end());
                in_turn[r.run_name.function_name] = sorted[sorted.size() / 2];
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ratio(const char *ours, const char *peer) const {
        const auto a = median_ns.find(ours), b = median_ns.find(peer);
        return a != median_ns.end() && b != median_ns.end() && b->second > 0 ? a->second / b->second : 0;
    }
};
