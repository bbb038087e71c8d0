#pragma once
// tav4100-run's options: from the command line, and from the instance's
// options file NAME.conf beside NAME.kmf, one option a line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "names/RelayNames.h"
#include "run/ExitStatus.h"
#include "run/Remote.h"
#include "schedule/Mode.h"

namespace tav::run {

inline constexpr int kLptCount = 3;

struct Options {
    std::filesystem::path file;
    int lpt = 1;
    bool simulated = false;
    // Forced by --separator; otherwise the project file's own.
    std::optional<char> separator;
    // Every byte written to the port on a log line of its own.
    bool logEveryWrite = false;
    // Read and check the project, print it, touch no port.
    bool check = false;
    bool help = false;
    bool version = false;
    // Which sources drive the relays.
    Mode mode = Mode::Timer;
    // The relays' names (--relay-name 3=Pump), shown wherever a relay is named.
    RelayNames relayNames{};
    // MQTT (run/Remote.h).
    RemoteOptions remote;
    // --status NAME / --command NAME WORDS: ask the running instance NAME
    // instead of running one.
    std::string askName;
    std::string askRequest;
    // The command line these options were read from (ResolveOptions): a
    // reload reads the options file again under it.
    std::vector<std::string> args;
};

// The command line after the program name; on failure `error` tells why.
// The options file of the project is not read here (ResolveOptions).
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& error);

// The instance's name: the project file's name without ".kmf".
std::string InstanceName(const std::filesystem::path& project);
// NAME.conf beside NAME.kmf.
std::filesystem::path OptionsFilePath(const std::filesystem::path& project);

// The options file's lines read onto `options`: one option a line as on the
// command line ("--lpt 2", "--separator ,"), blank lines and lines starting
// with '#' skipped, nothing expanded. Options that make no sense there (help,
// version, check, the simulated board, --status, --command, --mqtt-clear, a
// project file) are refused.
// `fileName` names the file in the error.
bool ApplyOptionsFile(const std::vector<std::string>& lines, const std::string& fileName,
                      Options& options, std::string& error);

// The command line with the project's options file under it: the file's
// options first, the command line's over them. A missing options file is no
// error; one that cannot be read is.
std::optional<Options> ResolveOptions(const std::vector<std::string>& args, std::string& error);

std::string Usage();
std::string VersionText();

}  // namespace tav::run
