// The host program k-korvu: the DOS view of the host is set up, then the system runs as it
// runs on DOS. Host conventions: --help and -h show the help screen, --version the version (as
// argument 1); empty arguments after the first are dropped, an empty first one is refused.
#include <stdio.h>
#include <string.h>

#include "driver/kkorvu.h"
#include "platform/host/hostinternal.h"

static const char VersionLine[] = "K-Korvu 1.11 (Korvu Virus Detector and Remover, Linux build)";

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        printf("%s\n", VersionLine);
        return 0;
    }
    std::string refused;  // a variable of the program with a value it does not take
    if (HostEnvironmentRefused(refused)) {
        fprintf(stderr, "%s\n", refused.c_str());
        return 2;
    }
    if (PlainPathsAsked()) FastPaths = HostFastPaths::AllOff();
    HostStartup(argc, argv);
    RunProgram();
}
