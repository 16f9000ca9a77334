// Runs the hostile-input table against a flare library given by path: built
// for Windows it loads flare.dll under Wine; built natively, libflare.so.
//
//   hostile_runner LIBRARY [FOLDER]
//
// FOLDER (default ".") receives the scripts and bitmaps of each case. Prints
// one line per case and the failed checks, then the same for two threads
// calling at once; exits 1 if any case failed.
#include <cstdio>
#include <string>

#include "hostile_cases.h"
#include "overlapping_calls.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY [FOLDER]\n", argv[0]);
        return 2;
    }
    const std::string folder = argc > 2 ? argv[2] : ".";
    flare_test::SharedLibrary library(argv[1]);
    int failed = 0;
    int total = 0;
    double seconds = 0;
    for (const auto& testCase : hostile::hostileCases()) {
        const hostile::Outcome outcome = hostile::runCase(testCase, library, folder);
        ++total;
        seconds += outcome.seconds;
        std::printf("%s %s (%.2f s)\n", outcome.passed ? "ok  " : "FAIL", testCase.name.c_str(),
                    outcome.seconds);
        if (!outcome.passed) {
            ++failed;
            std::printf("%s", outcome.failures.c_str());
        }
        std::fflush(stdout);
    }
    // Then the calls that overlap, as a careless host makes them.
    const hostile::OverlapOutcome overlap = hostile::runOverlappingCalls(library, folder, 300);
    ++total;
    std::printf("%s overlapping calls: %d of %d refused\n", overlap.passed ? "ok  " : "FAIL",
                overlap.refusals, overlap.calls);
    if (!overlap.passed) {
        ++failed;
        std::printf("%s", overlap.failures.c_str());
    }
    std::printf("%d of %d cases failed, %.1f s\n", failed, total, seconds);
    return failed == 0 ? 0 : 1;
}
