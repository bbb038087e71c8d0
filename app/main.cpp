// tav4100: the program on the platform's real parallel port.

#include "app/Program.h"

int main(int argc, char** argv) {
    tav::ProgramParts parts;
    parts.makeBackend = [] { return tav::MakePlatformBackend(); };
    return tav::RunProgram(argc, argv, parts);
}
