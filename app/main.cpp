// tav4100: the program on the platform's real parallel port.

#include "app/Program.h"

int main(int argc, char** argv) {
    return tav::RunProgram(argc, argv, {[] { return tav::MakePlatformBackend(); }, {}});
}
