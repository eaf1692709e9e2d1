#pragma once
#include <string>
#include <string_view>

namespace sweeply {

// The programs capture starts from beside the app.
enum class MissingProgram { engine, helper };
// Why such a program cannot run.
enum class ProgramFault { missing, notExecutable };

// What the capture set-up says of a program at path that cannot run (absent, or there but not executable):
// in a build folder (one CMake configured), the command that builds it; elsewhere, that Sweeply needs
// installing again.
std::string missingProgramText(MissingProgram, const std::string& path);
// The same with the folder's kind and the fault given.
std::string missingProgramText(MissingProgram, const std::string& path, bool buildFolder,
                               ProgramFault = ProgramFault::missing);

} // namespace sweeply
