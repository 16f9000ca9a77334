// The hostile-input table against the native shared library, loaded afresh
// for every case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "hostile_cases.h"
#include "overlapping_calls.h"

namespace hostile {
// Shown instead of the record's bytes.
void PrintTo(const Case& testCase, std::ostream* out) {
    *out << testCase.name;
}
}  // namespace hostile

namespace {

std::string testName(const testing::TestParamInfo<hostile::Case>& info) {
    // Numbered, so that "-" and "+" stay apart.
    std::string name = std::to_string(info.index) + "_";
    for (char c : info.param.name) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

class Hostile : public testing::TestWithParam<hostile::Case> {};

TEST_P(Hostile, ReturnsWritesOnlyTheImageAndLeavesLaterCallsWorking) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("flare-hostile-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    flare_test::SharedLibrary library(FLARE_SHARED_LIBRARY);
    const hostile::Outcome outcome = hostile::runCase(GetParam(), library, folder.string());
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(outcome.passed) << outcome.failures;
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, testing::ValuesIn(hostile::hostileCases()), testName);

// Two threads, 300 runs: each call drawn as alone or refused untouched, and
// the list never holds the built-ins twice.
TEST(OverlappingCalls, EachIsDrawnAsAloneOrRefusedUntouchedAndTheListStaysWhole) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("flare-overlap-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    flare_test::SharedLibrary library(FLARE_SHARED_LIBRARY);
    const hostile::OverlapOutcome outcome =
        hostile::runOverlappingCalls(library, folder.string(), 300);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(outcome.passed) << outcome.failures;
    RecordProperty("refusals", outcome.refusals);
    std::printf("calls refused for overlapping: %d of %d\n", outcome.refusals, outcome.calls);
}

}  // namespace
