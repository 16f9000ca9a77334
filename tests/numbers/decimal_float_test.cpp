/*
 * Checks flare::decimalToFloat in two ways: against a table of chosen strings with known results,
 * and against std::from_chars on a long seeded run of generated strings. Both tests look at three
 * things: the error code, the place where reading stopped and the exact bits of the float. The
 * output float is filled with a marker pattern before each call, so a conversion that fails and
 * still writes its output shows up as changed bits.
 */
#include "script/decimal_float.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "number_corpus.h"

namespace {

// Copies the representation instead of comparing floats, so that 0.0 and -0.0 count as different
// and a NaN can equal itself.
uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Read as a float this is a finite negative number, which a number string without a sign cannot
// yield, so it is not mistaken for a result.
constexpr uint32_t kUntouchedBits = 0xDEADBEEF;

float untouched() {
    float f;
    std::memcpy(&f, &kUntouchedBits, sizeof f);
    return f;
}

// The smallest subnormal is 2^-149; half of it, exactly:
const std::string kHalfSmallest =
    "0." + std::string(45, '0') +
    "700649232162408535461864791644958065640130970938257885878534141944895541342930300743319"
    "094181060791015625";
// The point halfway between the largest float and 2^128, exactly.
const char* const kHalfPastLargest = "340282356779733661637539395458142568448";

TEST(DecimalToFloat, RoundsToNearestTiesToEvenAndReportsTheRange) {
    struct Case {
        std::string text;
        std::errc ec;
        uint32_t bits;  // kUntouchedBits where the value must stay untouched
        // Bytes read from the start. An out-of-range number still counts in full, an incomplete
        // exponent is left out ("1e+" gives 1), and invalid input gives 0.
        long consumed;
    };
    const std::errc ok{};
    const std::errc range = std::errc::result_out_of_range;
    // From 2^24 on, floats are 2 apart, so 16777217 lies midway between 16777216 and 16777218. At
    // the top of the range the exact midpoint rounds to 2^128 and is out of range, while the same
    // digits ending in 7 instead of 8 still give the largest float.
    const Case cases[] = {
        {"0.1", ok, 0x3DCCCCCD, 3},
        {"16777217", ok, 0x4B800000, 8},  // halfway: down to the even 2^24
        {"16777219", ok, 0x4B800002, 8},  // halfway: up to the even neighbour
        {"16777217."
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000001",
         ok, 0x4B800001, 152},  // above halfway only in its 152nd byte
        {"3.4028235e38", ok, 0x7F7FFFFF, 12},
        {std::string(kHalfPastLargest) + ".0000000000000000001", range, kUntouchedBits, 59},
        {std::string(kHalfPastLargest), range, kUntouchedBits, 39},  // ties to even: 2^128
        {std::string(kHalfPastLargest).replace(38, 1, "7"), ok, 0x7F7FFFFF, 39},
        {"1e39", range, kUntouchedBits, 4},
        {"1e-40", ok, 0x000116C2, 5},  // subnormal
        {"1.1754942e-38", ok, 0x007FFFFF, 13},
        {"1.17549435e-38", ok, 0x00800000, 14},
        {kHalfSmallest, range, kUntouchedBits, static_cast<long>(kHalfSmallest.size())},
        {kHalfSmallest + "00000000000000000000000000000000000000000001", ok, 0x00000001,
         static_cast<long>(kHalfSmallest.size()) + 44},
        {"1e-46", range, kUntouchedBits, 5},
        {"0e999999999999999999999", ok, 0x00000000, 23},
        {"0.000", ok, 0x00000000, 5},
        {"1e99999999999999999999", range, kUntouchedBits, 22},
        {"000000000000000000000000000000000000000000000001e-45", ok, 0x00000001, 52},
        {"1.", ok, 0x3F800000, 2},
        {".5", ok, 0x3F000000, 2},
        {"1e", ok, 0x3F800000, 1},
        {"1e+", ok, 0x3F800000, 1},
        {"1.5e-x", ok, 0x3FC00000, 3},
        {"2E3", ok, 0x44FA0000, 3},
        {"0x10", ok, 0x00000000, 1},
        {".", std::errc::invalid_argument, kUntouchedBits, 0},
        {"e5", std::errc::invalid_argument, kUntouchedBits, 0},
        {"+1", std::errc::invalid_argument, kUntouchedBits, 0},
        {"", std::errc::invalid_argument, kUntouchedBits, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float value = untouched();
        const auto result =
            flare::decimalToFloat(c.text.data(), c.text.data() + c.text.size(), value);
        EXPECT_EQ(result.ec, c.ec);
        EXPECT_EQ(result.ptr - c.text.data(), c.consumed);
        EXPECT_EQ(bitsOf(value), c.bits) << std::hex << bitsOf(value);
    }
}

TEST(DecimalToFloat, AgreesWithTheStandardConversionOnTheCorpus) {
    numbers::NumberCorpus corpus(20261220);
    int failures = 0;
    // Stops after ten mismatches, because ADD_FAILURE records a failure without leaving the test.
    for (int i = 0; i < 400000 && failures < 10; ++i) {
        const std::string s = corpus.next();
        // The script reader hands over the number without its sign.
        const char* first = s.data() + (s[0] == '+' || s[0] == '-' ? 1 : 0);
        const char* last = s.data() + s.size();
        float ours = untouched();
        float standard = untouched();
        const auto a = flare::decimalToFloat(first, last, ours);
        const auto b = std::from_chars(first, last, standard, std::chars_format::general);
        // Both floats start from the same marker, so if both calls fail but only one of them
        // writes its output, the bits still differ.
        if (a.ec != b.ec || a.ptr != b.ptr || bitsOf(ours) != bitsOf(standard)) {
            ++failures;
            ADD_FAILURE() << s << ": ours " << std::hex << bitsOf(ours) << " after "
                          << (a.ptr - first) << ", standard " << bitsOf(standard) << " after "
                          << (b.ptr - first);
        }
    }
}

}  // namespace
