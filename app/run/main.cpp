// tav4100-run FILE.kmf [--lpt 1|2|3] [--simulated] [--separator C]

#include <iostream>
#include <string>
#include <vector>

#include "app/run/Runner.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<tav::run::Options> options = tav::run::ParseArguments(args, error);
    if (!options) {
        std::cerr << "tav4100-run: " << error << '\n' << tav::run::Usage() << '\n';
        return tav::run::kExitBadInput;
    }
    if (options->help) {
        std::cout << tav::run::Usage() << '\n';
        return tav::run::kExitOk;
    }
    return tav::run::Run(*options, std::cout, std::cerr);
}
