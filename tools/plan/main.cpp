// tav4100-plan FILE.kmf --from "YYYY-MM-DD HH:MM:SS" --to "YYYY-MM-DD HH:MM:SS"
//              [--step-ms N] [--mode 1|2|3] [--dump OUT.kmf] [--separator C]

#include <iostream>
#include <string>
#include <vector>

#include "schedule/ProjectCheck.h"
#include "schedule/TextFile.h"
#include "tools/plan/Plan.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    std::optional<tav::plan::Options> options = tav::plan::ParseArguments(args, error);
    if (!options) {
        std::cerr << "tav4100-plan: " << error << '\n';
        return tav::plan::kExitBadInput;
    }
    if (options->help) {
        std::cout << tav::plan::Usage() << '\n';
        return tav::plan::kExitOk;
    }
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
