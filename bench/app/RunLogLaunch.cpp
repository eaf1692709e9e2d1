// What a launch does with the run log, as a program of its own: loads the runs since a time and prunes
// the log to them. bench_runlog runs it beside `jq -c .` over the same file.
// Usage: bench-runlog-launch DATA-DIR SINCE-SECONDS EXPECTED-RECORDS NEWEST-SECONDS
// It succeeds when the load returned EXPECTED-RECORDS runs, the last of them at NEWEST-SECONDS.
#include <cstdlib>
#include <string>

#include "Base/Dates.hpp"
#include "Model/RunLog.hpp"
#include "Model/Store.hpp"

int main(int argc, char** argv) {
    using namespace sweeply;
    if (argc != 5) return 2;
    const Store store{argv[1]};
    const Date since = dateFromSeconds(std::strtod(argv[2], nullptr));
    const auto runs = store.runs(since);
    store.prune(since);
    if (runs.size() != std::stoul(argv[3])) return 1;
    return runs.empty() || runs.back().at == dateFromSeconds(std::strtod(argv[4], nullptr)) ? 0 : 1;
}
