#pragma once
// A program's arguments and the paths they name, in UTF-8 on every system.
// On Windows `argv` holds the arguments in the ANSI code page, where a
// character outside it has become a look-alike ("ź" as "z") that names
// another file, and a narrow path is read in that code page too.

#include <filesystem>
#include <string>
#include <vector>

namespace tav {

// The arguments after the program's name (Windows: from the wide command
// line).
std::vector<std::string> ProgramArguments(int argc, char** argv);
// The path a UTF-8 argument names, and a path's UTF-8 text.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathText(const std::filesystem::path& path);

}  // namespace tav
