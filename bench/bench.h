// Benchmark registry of `vqtool bench`: each bench/*.cpp registers its
// benchmarks with a static VQBench object. A benchmark prints
// `name: value unit` lines and returns an exit status.
#pragma once

#include <string>
#include <vector>

struct VQBench {
    using Run = int (*)(const std::vector<std::string>& args);
    VQBench(const char* name, const char* summary, const char* usage, Run run);

    const char* name;
    const char* summary;
    const char* usage;
    Run run;
};

const std::vector<const VQBench*>& VQBenches();

// Peak resident set of the process in MiB (VmHWM), 0 when unknown.
double VQBenchPeakResidentMiB();
