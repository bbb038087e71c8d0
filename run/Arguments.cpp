#include "run/Arguments.h"

#include <system_error>

#include "base/CommandLine.h"
#include "run/Texts.h"
#include "schedule/TextFile.h"

#ifndef TAV_VERSION
#define TAV_VERSION "unknown"
#endif

namespace tav::run {

namespace {

constexpr char kProjectExtension[] = ".kmf";

enum class Origin { CommandLine, OptionsFile };

bool TakesValue(const std::string& arg) {
    return arg == "--lpt" || arg == "--separator" || arg == "--relay-name";
}

// Parses `args` onto `options`. In an options file only the options that
// choose how the instance runs are taken.
bool ParseInto(const std::vector<std::string>& args, Origin origin, Options& options,
               bool& haveFile, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool fromFile = origin == Origin::OptionsFile;
        if (fromFile && (arg == "--help" || arg == "-h" || arg == "--version" || arg == "--check" ||
                         arg == "--simulated" || arg == "--status" || arg == "--command" ||
                         arg == "--mqtt-clear")) {
            error = arg + " is not taken from an options file";
            return false;
        }
        if (const int taken = ParseRemoteOption(args, i, options.remote, options.mode, error);
            taken != 0) {
            if (taken < 0) return false;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (arg == "--simulated") {
            options.simulated = true;
        } else if (arg == "--log-every-write") {
            options.logEveryWrite = true;
        } else if (TakesValue(arg)) {
            if (i + 1 >= args.size()) {
                error = "missing value after " + arg;
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "--lpt") {
                if (value.size() != 1 || value[0] < '1' || value[0] > '0' + kLptCount) {
                    error = "bad value for --lpt: '" + value + "' (expected 1, 2 or 3)";
                    return false;
                }
                options.lpt = value[0] - '0';
            } else if (arg == "--relay-name") {
                const ParsedRelayName parsed = ParseRelayNameOption(value);
                if (!parsed.option) {
                    error =
                        "bad value for --relay-name: " + RelayNameFaultText(*parsed.fault, value);
                    return false;
                }
                options.relayNames[static_cast<std::size_t>(parsed.option->relay - 1)] =
                    parsed.option->name;
            } else {
                if (value.size() != 1) {
                    error = "bad value for --separator: '" + value + "' (expected one character)";
                    return false;
                }
                options.separator = value[0];
            }
        } else if (arg.starts_with("-") && arg.size() > 1) {
            error = "unknown option " + arg;
            return false;
        } else if (fromFile) {
            error = "a project file is not named in an options file: '" + arg + "'";
            return false;
        } else if (!haveFile) {
            options.file = PathFromUtf8(arg);
            haveFile = true;
        } else {
            error = "more than one project file: '" + arg + "'";
            return false;
        }
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& error) {
    Options options;
    // --status and --command ask a running instance; they stand alone.
    if (const std::optional<bool> ask =
            ParseAsk(args, options.askName, options.askRequest, error)) {
        if (!*ask) return std::nullopt;
        return options;
    }
    for (const std::string& arg : args) {
        if (arg == "--status" || arg == "--command") {
            error = arg + " comes first and alone: " + arg + " NAME ...";
            return std::nullopt;
        }
    }
    bool haveFile = false;
    if (!ParseInto(args, Origin::CommandLine, options, haveFile, error)) return std::nullopt;
    if (options.help || options.version) return options;
    if (!haveFile) {
        error = "no project file given";
        return std::nullopt;
    }
    return options;
}

std::string InstanceName(const std::filesystem::path& project) {
    std::string name = PathText(project.filename());
    if (name.ends_with(kProjectExtension) && name.size() > std::size(kProjectExtension) - 1) {
        name.resize(name.size() - (std::size(kProjectExtension) - 1));
    }
    return name;
}

std::filesystem::path OptionsFilePath(const std::filesystem::path& project) {
    return project.parent_path() / (InstanceName(project) + ".conf");
}

bool ApplyOptionsFile(const std::vector<std::string>& lines, const std::string& fileName,
                      Options& options, std::string& error) {
    bool haveFile = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trimmed(lines[i]);
        if (line.empty() || line[0] == '#') continue;
        // The option, then everything after the blanks behind it as its value.
        std::size_t end = 0;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        std::vector<std::string> args = {line.substr(0, end)};
        const std::string value = Trimmed(line.substr(end));
        if (!value.empty()) args.push_back(value);
        std::string why;
        if (!ParseInto(args, Origin::OptionsFile, options, haveFile, why)) {
            error = fileName + " line " + std::to_string(i + 1) + ": " + why;
            return false;
        }
    }
    return true;
}

std::optional<Options> ResolveOptions(const std::vector<std::string>& args, std::string& error) {
    std::optional<Options> given = ParseArguments(args, error);
    if (!given || given->help || given->version || !given->askName.empty()) return given;
    given->args = args;
    const std::filesystem::path conf = OptionsFilePath(given->file);
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(conf, ignored))) return given;
    std::string reason;
    const std::optional<std::vector<std::string>> lines = ReadLinesFile(conf, &reason);
    if (!lines) {
        error = "options file: " + reason;
        return std::nullopt;
    }
    Options options;
    if (!ApplyOptionsFile(*lines, PathText(conf), options, error)) return std::nullopt;
    bool haveFile = false;
    if (!ParseInto(args, Origin::CommandLine, options, haveFile, error)) return std::nullopt;
    options.args = args;
    return options;
}

#ifdef _WIN32
namespace {
// The lines of the service's options.
std::string ServiceUsage() {
    return std::string("       ") + kProgram + " --install-service NAME FILE.kmf [OPTIONS]\n" +
           "                     registers the Windows service tav4100-run@NAME, which runs\n"
           "                     FILE.kmf with OPTIONS from every start of Windows on\n"
           "       " +
           kProgram + " --remove-service NAME\n" +
           "                     stops the service (every relay off) and removes it\n"
           "       " +
           kProgram + " --reload-service NAME\n" +
           "                     asks the service to reload, as sc control tav4100-run@NAME\n"
           "                     paramchange does\n";
}
}  // namespace
#endif

std::string Usage() {
    return std::string("usage: ") + kProgram +
           " FILE.kmf [--lpt 1|2|3] [--simulated] [--separator C] [--log-every-write]\n"
           "                   [--relay-name N=NAME]... [--mode timer|manual|both]\n"
           "                   [--mqtt URL [MQTT OPTIONS]]\n"
           "       " +
           kProgram + " FILE.kmf --mqtt URL [--mqtt-base TOPIC] --mqtt-clear\n" + "       " +
           kProgram + " --check FILE.kmf [OPTIONS]\n" + "       " + kProgram +
           " --version | --help\n"
           "Runs the project FILE.kmf in Timer mode (or the one --mode gives) on LPT n or on\n"
           "the simulated board, a scheduler pass every 100 ms, and logs the records' switches\n"
           "to standard output.\n"
           "  --lpt 1|2|3        the parallel port (default 1); a port that is missing or\n"
           "                     busy is waited for, and the schedule starts once it is usable\n"
           "  --simulated        drive the simulated board instead of a port\n"
           "  --separator C      the decimal separator of the number texts; by default the\n"
           "                     one the file's time lines use (a full stop when none has one)\n"
           "  --log-every-write  log every byte written to the port, toggle pulses included\n"
           "  --relay-name N=NAME   names relay N (1 to 8) in the log, --check, --status and\n"
           "                     Home Assistant (\"relay 3 (Pump)\"); repeatable; at most 32\n"
           "                     characters, an empty NAME none\n"
           "  --check            check the options and FILE.kmf as a start or reload would,\n"
           "                     print its records, the records that never switch and the\n"
           "                     next switching moments; no port, no guard\n"
           "  --version          print the version\n"
           "  -h, --help         print this text\n" +
           RemoteOptionsUsage() +
           "Options may also stand in NAME.conf beside NAME.kmf, one a line; the command\n"
           "line's win. Records are numbered from 0, as the editor numbers them.\n"
           "An empty project runs in Manual and Both mode (the relays switched by commands),\n"
           "not in Timer mode.\n"
#ifdef _WIN32
           "Ctrl+C and Ctrl+Break switch every relay off and end it, as the service's stop\n"
           "does. The service's reload (sc control tav4100-run@NAME paramchange) reads the\n"
           "project and NAME.conf again once they have been still for a moment, and takes\n"
           "them only when they pass the checks of a start; of the options only --separator\n"
           "changes a running instance, the others take effect at the next start.\n" +
           ServiceUsage() +
           "Exit status: 0 stopped by Ctrl+C or the service's stop, 2 bad arguments, a bad\n"
           "options file\n"
#else
           "SIGTERM and SIGINT switch every relay off and end it; SIGHUP reads the project\n"
           "and NAME.conf again once they have been still for a moment, and takes them only\n"
           "when they pass the checks of a start; of the options only --separator changes\n"
           "a running instance, the others take effect at the next start.\n"
           "Exit status: 0 stopped by SIGTERM or SIGINT, 2 bad arguments, a bad options file\n"
#endif
           "or a project that cannot be read or run at start, 3 a record could not be read,\n"
           "4 stopped, but the relays could not be switched off (the log names them),\n"
           "5 already running, 6 the system refused a timer, signal or poll descriptor.\n"
           "--check: 0 the project runs, otherwise the status a start would end with (2, 3).\n"
           "--mqtt-clear: 0 the broker confirmed the cleared topics, 6 it did not.\n" +
           RemoteAskUsage(kProgram);
}

std::string VersionText() {
    return std::string(kProgram) + " " + TAV_VERSION;
}

}  // namespace tav::run
