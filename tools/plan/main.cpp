// tav4100-plan FILE.kmf --from "YYYY-MM-DD HH:MM:SS" --to "YYYY-MM-DD HH:MM:SS"
//              [--step-ms N] [--mode 1|2|3] [--dump OUT.kmf] [--separator C]
//
// The tool of the headless package has no picture writer (it links no Qt):
// for --picture it hands its command line to the tool the window's package
// installs, which has one.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "schedule/ProjectCheck.h"
#include "schedule/Scheduler.h"
#include "schedule/TextFile.h"
#include "tools/plan/Picture.h"
#include "tools/plan/Plan.h"

#ifdef TAV_PLAN_PICTURE_PROGRAM
#include <unistd.h>
#endif

namespace {

const char* const kProgram = "tav4100-plan";

std::string Help() {
    return tav::plan::Usage() +
           "\n"
           "  -h, --help     print this help and exit\n"
           "  --version      print the version and exit\n"
           "Exit status: 0 done; 2 bad arguments, or a file that cannot be read or written;\n"
           "3 a record could not be read (\"" +
           std::string(tav::kFatalText) + "\").";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = tav::ProgramArguments(argc, argv);
    for (const std::string& arg : args) {
        if (arg == "--version") {
            std::cout << kProgram << ' ' << TAV_VERSION << '\n';
            return tav::plan::kExitOk;
        }
    }
    std::string error;
    std::optional<tav::plan::Options> options = tav::plan::ParseArguments(args, error);
    if (!options) {
        std::cerr << kProgram << ": " << error << '\n';
        return tav::plan::kExitBadInput;
    }
    if (options->help) {
        std::cout << Help() << '\n';
        return tav::plan::kExitOk;
    }
#ifdef TAV_PLAN_PICTURE_PROGRAM
    if (options->picture && tav::plan::RegisteredPictureWriter() == nullptr) {
        execv(TAV_PLAN_PICTURE_PROGRAM, argv);
        const int reason = errno;
        if (reason == ENOENT) {
            std::cerr << kProgram << ": --picture needs the drawing that the package tav4100 "
                      << "installs (" << TAV_PLAN_PICTURE_PROGRAM << " is not there)\n";
        } else {
            std::cerr << kProgram << ": " << TAV_PLAN_PICTURE_PROGRAM
                      << " cannot be started: " << std::strerror(reason) << '\n';
        }
        return tav::plan::kExitBadInput;
    }
#endif
    if (!options->separatorGiven) {
        // The separator the file's time lines use; a file that cannot be read
        // is reported by Run.
        if (const std::optional<tav::RecordList> lines = tav::ReadProjectFile(options->file)) {
            const tav::SeparatorFinding found = tav::FindSeparator(*lines, std::nullopt);
            if (found.problem) {
                std::cerr << "tav4100-plan: " << options->file.string() << ": "
                          << found.problem->text << '\n';
                return tav::plan::kExitBadInput;
            }
            options->separator = found.separator;
        }
    }
    std::ios::sync_with_stdio(false);
    return tav::plan::Run(*options, std::cout, std::cerr);
}
