#include "Kit/OpenFiles.hpp"

#include "Base/Json.hpp"

namespace sweeply::OpenFiles {

std::set<std::string> under(const ProcessTable& procs, const std::string& prefix) {
    std::set<std::string> out;
    for (auto pid : procs.pids())
        for (auto& target : procs.descriptors(pid)) {
            // Files are the targets with a path; sockets, pipes and anonymous inodes are "kind:[…]".
            if (target.empty() || target.front() != '/') continue;
            auto path = validUtf8(target);
            if (path.compare(0, prefix.size(), prefix) == 0) out.insert(std::move(path));
        }
    return out;
}

} // namespace sweeply::OpenFiles
