// tav4100-run FILE.kmf [--lpt 1|2|3] [--simulated] [--separator C] [--log-every-write]
// tav4100-run --check FILE.kmf [--separator C]
// tav4100-run FILE.kmf --mqtt URL [--mqtt-...] --mqtt-clear
// tav4100-run --status NAME | --command NAME WORDS
// tav4100-run --version | --help

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "run/Log.h"
#include "run/Runner.h"
#include "run/Texts.h"

#ifdef _WIN32
#include "run/Service.h"

namespace {

// --install-service NAME FILE.kmf [OPTIONS], --remove-service NAME,
// --reload-service NAME and the
// service control manager's own start, --service NAME FILE.kmf [OPTIONS]:
// the exit status, or nothing when the command line is none of them.
std::optional<int> ServiceCommand(const std::vector<std::string>& args) {
    using namespace tav::run;
    if (args.empty()) return std::nullopt;
    const std::string& command = args[0];
    if (command == "--remove-service") {
        if (args.size() != 2) {
            std::cerr << kProgram << ": --remove-service needs NAME alone\n";
            return kExitBadInput;
        }
        std::string why;
        std::vector<std::string> warnings;
        const bool removed = RemoveService(args[1], why, &warnings);
        for (const std::string& warning : warnings)
            std::cerr << kProgram << ": " << warning << '\n';
        if (!removed) {
            std::cerr << kProgram << ": " << why << '\n';
            return kExitSystem;
        }
        std::cout << kProgram << ": removed the service tav4100-run@" << args[1] << '\n';
        return kExitOk;
    }
    if (command == "--reload-service") {
        if (args.size() != 2) {
            std::cerr << kProgram << ": --reload-service needs NAME alone\n";
            return kExitBadInput;
        }
        std::string why;
        if (!ReloadService(args[1], why)) {
            std::cerr << kProgram << ": " << why << '\n';
            return kExitSystem;
        }
        std::cout << kProgram << ": asked the service tav4100-run@" << args[1]
                  << " to reload; its log says whether it took the files\n";
        return kExitOk;
    }
    if (command != "--install-service" && command != "--service") return std::nullopt;
    if (args.size() < 3) {
        std::cerr << kProgram << ": " << command << " needs NAME and FILE.kmf\n";
        return kExitBadInput;
    }
    const std::string& name = args[1];
    // The project and its options as the service will start them: refused
    // now, with the reason, rather than at every start of Windows.
    const std::vector<std::string> runArgs(args.begin() + 2, args.end());
    std::string error;
    const std::optional<Options> options = ResolveOptions(runArgs, error);
    if (command == "--service") {
        std::string why;
        const int status = RunService(
            name,
            [&](ServiceSession& session) {
                EventLog log(name);
                if (!options) {
                    log.Problem(Priority::Error, error);
                    return kExitBadInput;
                }
                return RunWithEvents(
                    *options, log, session, session.StopEvent(), session.ReloadEvent(),
                    [&session] { return session.StopReason(); },
                    [&log](const std::string& text) { log.Problem(Priority::Error, text); });
            },
            why);
        if (status < 0) {
            std::cerr << kProgram << ": " << why << '\n';
            return kExitBadInput;
        }
        return status;
    }
    if (!options) {
        std::cerr << kProgram << ": " << error << '\n';
        return kExitBadInput;
    }
    if (options->check || options->help || options->version || !options->askName.empty() ||
        options->remote.clear) {
        std::cerr << kProgram << ": --install-service takes the options of a run alone\n";
        return kExitBadInput;
    }
    if (InstanceName(options->file) != name) {
        std::cerr << kProgram << ": the service's NAME must be the project's name ("
                  << InstanceName(options->file)
                  << "): --status and --command find the instance by it\n";
        return kExitBadInput;
    }
    // The options are checked as a start checks them (the MQTT password
    // file, the TLS files), and the project as --check reads it.
    if (const int checked = Check(*options, std::cout, std::cerr); checked != kExitOk) {
        return checked;
    }
    const std::filesystem::path project = std::filesystem::absolute(options->file);
    // What the service's account must read besides the project.
    std::vector<std::filesystem::path> readable = {OptionsFilePath(project)};
    for (const std::string* file : {&options->remote.passwordFile, &options->remote.caFile,
                                    &options->remote.certFile, &options->remote.keyFile}) {
        if (!file->empty()) readable.push_back(std::filesystem::absolute(tav::PathFromUtf8(*file)));
    }
    std::string why;
    std::vector<std::string> warnings;
    const bool installed =
        InstallService(name, project, std::vector<std::string>(runArgs.begin() + 1, runArgs.end()),
                       why, &warnings, readable);
    for (const std::string& warning : warnings) std::cerr << kProgram << ": " << warning << '\n';
    if (!installed) {
        std::cerr << kProgram << ": " << why << '\n';
        return kExitSystem;
    }
    std::cout << kProgram << ": installed the service tav4100-run@" << name << " for "
              << tav::PathText(project) << '\n';
    return kExitOk;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // Before anything is opened: a closed standard descriptor would otherwise
    // be the first one handed out, and the log would be written into it.
    tav::run::OpenStandardDescriptors();
    // A reader of the log that has gone makes writes fail, never the process.
    signal(SIGPIPE, SIG_IGN);
#endif

    const std::vector<std::string> args = tav::ProgramArguments(argc, argv);
#ifdef _WIN32
    if (const std::optional<int> status = ServiceCommand(args)) return *status;
#endif
    std::string error;
    const std::optional<tav::run::Options> options = tav::run::ResolveOptions(args, error);
    if (!options) {
        // An error on the journal's stream, where it is one: a start refused
        // for its options shows with the errors alone.
        const bool journal =
            tav::run::IsJournalStream(tav::run::kStandardError, std::getenv("JOURNAL_STREAM"));
        std::cerr << (journal ? "<3>" : "") << "tav4100-run: " << error << '\n'
                  << tav::run::Usage() << '\n';
        return tav::run::kExitBadInput;
    }
    if (options->help) {
        std::cout << tav::run::Usage() << '\n';
        return tav::run::kExitOk;
    }
    if (options->version) {
        std::cout << tav::run::VersionText() << '\n';
        return tav::run::kExitOk;
    }
    if (!options->askName.empty()) return tav::run::Ask(*options, std::cout, std::cerr);
    if (options->remote.clear) return tav::run::ClearRetained(*options, std::cout, std::cerr);
    if (options->check) return tav::run::Check(*options, std::cout, std::cerr);
    return tav::run::Run(*options);
}
