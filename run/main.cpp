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
#include <iostream>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "run/Log.h"
#include "run/Runner.h"

int main(int argc, char** argv) {
#ifndef _WIN32
    // Before anything is opened: a closed standard descriptor would otherwise
    // be the first one handed out, and the log would be written into it.
    tav::run::OpenStandardDescriptors();
    // A reader of the log that has gone makes writes fail, never the process.
    signal(SIGPIPE, SIG_IGN);
#endif

    const std::vector<std::string> args = tav::ProgramArguments(argc, argv);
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
