#pragma once
#include <string>
#include <string_view>

namespace sweeply {

// The programs capture starts from beside the app.
enum class MissingProgram { engine, helper };

// What the capture set-up says of a program that is not at path: in a build folder (one CMake
// configured), the command that builds it; elsewhere, that Sweeply needs installing again.
std::string missingProgramText(MissingProgram, const std::string& path);
// The same with the folder's kind given.
std::string missingProgramText(MissingProgram, const std::string& path, bool buildFolder);

} // namespace sweeply
