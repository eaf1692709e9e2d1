// What a launch does with the run log, as a program of its own: loads the runs since a time and prunes
// the log to them. bench_runlog runs it beside `jq -c .` over the same file.
// Usage: bench-runlog-launch DATA-DIR SINCE-SECONDS EXPECTED-RECORDS
#include <cstdlib>
#include <string>

#include "Base/Dates.hpp"
#include "Model/RunLog.hpp"
#include "Model/Store.hpp"

int main(int argc, char** argv) {
    using namespace sweeply;
    if (argc != 4) return 2;
    const Store store{argv[1]};
    const Date since = dateFromSeconds(std::strtod(argv[2], nullptr));
    const auto runs = store.runs(since);
    store.prune(since);
    return runs.size() == std::stoul(argv[3]) ? 0 : 1;
}
