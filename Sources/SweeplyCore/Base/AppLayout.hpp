#pragma once
// Where the app's companions are: the programs it starts, the modules it loads and the files it hands to
// browsers. In a build folder they sit beside the program; in an installed tree (bin/sweeply) in the
// tree's own folders, found from the program's real path so that the tree works wherever it is.
#include <string>
#include <string_view>

namespace sweeply::AppLayout {

struct Places {
    std::string program;    // the program's real path; empty when it cannot be read
    std::string companions; // the engine, the helper, the bridge host and the modules
    std::string data;       // the browser extension
    bool installed = false;
};

// For the program at this real path: installed when the tree's program folder holds a companions
// folder, else the build folder's layout.
Places of(const std::string& program);
// For the running program, from the kernel rather than argv[0] or the working folder.
const Places& self();
// A companion program or module of the running program by file name; empty when its place is unknown.
std::string companion(std::string_view name);

} // namespace sweeply::AppLayout
