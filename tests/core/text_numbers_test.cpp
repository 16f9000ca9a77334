// The interpreter's text helpers, number reading and placement arithmetic.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "script/geometry.h"
#include "script/numbers.h"
#include "script/text.h"
#include "support.h"

namespace flare {
namespace {

// trimLine edits the buffer in place; copying back through c_str() ends the result at the first
// NUL, so bytes left behind a moved terminator are not compared.
std::string trimmed(std::string s) {
    trimLine(s.data());
    return std::string(s.c_str());
}

// Control bytes such as 0x01, 0x1B and 0x7F, and the byte 0xA0, are not among the six and must
// survive at either end, as must the double space inside "a  b".
TEST(TrimLine, RemovesExactlyTheSixSpaceCharacters) {
    struct Case {
        std::string in, out;
    };
    // A hex escape swallows every hex digit after it, so "\x01" and "a" are separate literals:
    // written together they would be the single character 0x1A.
    for (const Case& c :
         {Case{"  size 10  ", "size 10"}, Case{"\t\v\f\r\n x y \t\n", "x y"}, Case{" \t \n", ""},
          Case{"", ""}, Case{"a", "a"},
          Case{"\x01"
               "a\x01",
               "\x01"
               "a\x01"},
          Case{"\xa0"
               "a\xa0",
               "\xa0"
               "a\xa0"},
          Case{"\x1b a", "\x1b a"}, Case{"a\x7f", "a\x7f"}, Case{" a  b ", "a  b"}}) {
        EXPECT_EQ(trimmed(c.in), c.out) << '"' << c.in << '"';
    }
}

// The characters @ and [ sit just outside A to Z in ASCII, and ` and { just outside a to z, so a
// range that is off by one shows here. The bytes above 0x7F must stay as they are, which a
// locale-aware conversion would not ensure.
TEST(LowercaseLine, FoldsOnlyAToZ) {
    std::string s = "DrawFlare SIMPLESPOT @[`{ \xc4\xd6\xdc\xc0 Z9";
    lowercaseLine(s.data());
    EXPECT_EQ(s, "drawflare simplespot @[`{ \xc4\xd6\xdc\xc0 z9");
}

// Only the first space separates: "drawflare  x" leaves " x" with its second space, and a tab
// stays part of the word. With no space the rest is an empty string, not null.
TEST(SplitWord, SplitsAtTheFirstSpaceOnly) {
    struct Case {
        std::string in, word, rest;
    };
    for (const Case& c : {Case{"size 50", "size", "50"}, Case{"drawflare  x", "drawflare", " x"},
                          Case{"a\tb c", "a\tb", "c"}, Case{"size", "size", ""}, Case{"", "", ""},
                          Case{"x ", "x", ""}, Case{"location axis 0.5", "location", "axis 0.5"}}) {
        std::string text = c.in;
        char* word = nullptr;
        char* rest = nullptr;
        splitWord(text.data(), &word, &rest);
        ASSERT_NE(word, nullptr);
        ASSERT_NE(rest, nullptr);
        EXPECT_STREQ(word, c.word.c_str()) << c.in;
        EXPECT_STREQ(rest, c.rest.c_str()) << c.in;
    }
}

// Put into an output before a call. No case reads this number, so finding it afterwards proves
// that nothing was stored.
constexpr float kUntouched = -12345.0f;

TEST(ScanFloat, Grammar) {
    struct Case {
        const char* text;
        bool read;
        float value;
        int consumed;  // -1: not checked
    };
    // The text 3.4028234e38 lies slightly below the largest float but nearer to it than to the
    // next one down, so it must read as exactly this value.
    const float maxFloat = std::numeric_limits<float>::max();
    // The two ends of the range differ: a number too large for a float, such as 1e39, is refused,
    // while one too small, such as 1e-50, reads as zero and counts as read. Leading space counts
    // as consumed, so six space characters and one digit give 7.
    for (const Case& c : {
             Case{"1.5", true, 1.5f, 3},
             Case{" \t\v\f\r\n2", true, 2.0f, 7},
             Case{"+2", true, 2.0f, 2},
             Case{"-.5", true, -0.5f, 3},
             Case{"5.", true, 5.0f, 2},
             Case{".5x", true, 0.5f, 2},
             Case{"1e2", true, 100.0f, 3},
             Case{"1e+2", true, 100.0f, 4},
             Case{"2.5e-1 7", true, 0.25f, 6},
             // The exponent's letter and sign continue a number even without
             // digits, so they belong to it and add nothing to its value.
             Case{"1e", true, 1.0f, 2},
             Case{"1ex", true, 1.0f, 2},
             Case{"1.5e-", true, 1.5f, 5},
             Case{"1E+ 2", true, 1.0f, 3},
             Case{"0x10", true, 0.0f, 1},
             Case{"12abc", true, 12.0f, 2},
             Case{"1.2.3", true, 1.2f, 3},
             Case{"1,5", true, 1.0f, 1},
             Case{"0.1", true, 0.1f, 3},
             Case{"000000000000000000000000000001.5", true, 1.5f, 32},
             Case{"123456789012345678901234567890", true, 123456789012345678901234567890.0f, 30},
             Case{"3.4028234e38", true, maxFloat, 12},
             Case{"1e-50", true, 0.0f, 5},
             Case{"1e-40", true, 1e-40f, 5},
             // Exactly above a float halfway point: rounding through a double
             // would land on the halfway point and then on 1.
             Case{"1.0000000596046447753906251", true, 1.00000012f, 27},
             Case{"inf", false, 0, 0},
             Case{"-inf", false, 0, 0},
             Case{"infinity", false, 0, 0},
             Case{"nan", false, 0, 0},
             Case{"+", false, 0, 0},
             Case{"-", false, 0, 0},
             Case{".", false, 0, 0},
             Case{"-.", false, 0, 0},
             Case{"- 1", false, 0, 0},
             Case{"", false, 0, 0},
             Case{"   ", false, 0, 0},
             Case{"e5", false, 0, 0},
             Case{"+-5", false, 0, 0},
             Case{"--5", false, 0, 0},
             Case{"1e5e5", true, 1e5f, 3},
             Case{"+.5", true, 0.5f, 3},
             Case{"1e+", true, 1.0f, 3},
             Case{"\xa0"
                  "1",
                  false, 0, 0},
             Case{"1e39", false, 0, 0},
             Case{"-1e39", false, 0, 0},
             Case{"3.5e38", false, 0, 0},
         }) {
        SCOPED_TRACE(c.text);
        float value = kUntouched;
        const char* end = scanFloat(c.text, &value);
        // A refusal has two parts: the null result and an output left alone.
        if (!c.read) {
            EXPECT_EQ(end, nullptr);
            EXPECT_EQ(value, kUntouched);
            continue;
        }
        // This must stop the test on null, since the distance from c.text is computed from end
        // below.
        ASSERT_NE(end, nullptr);
        // The comparison is exact, with no tolerance, because the reader has to give the nearest
        // float.
        EXPECT_EQ(value, c.value);
        if (c.consumed >= 0) {
            EXPECT_EQ(end - c.text, c.consumed);
        }
    }
}

// Under a locale with a decimal comma, a reader that follows it would stop "1.5" after the 1 and
// take "1,5" whole. Both halves are checked: the point still works and the comma still ends the
// number.
TEST(ScanFloat, IgnoresTheProcessLocale) {
    test::CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma";
    float value = kUntouched;
    ASSERT_NE(scanFloat("1.5", &value), nullptr);
    EXPECT_EQ(value, 1.5f);
    float comma = kUntouched;
    const char* text = "1,5";
    EXPECT_EQ(scanFloat(text, &comma), text + 1);
    EXPECT_EQ(comma, 1.0f);
}

// Integers out of range are clamped, where scanFloat refuses. Every digit is still consumed:
// 2147483648 gives INT32_MAX and 10 characters. The 26-digit case would not fit 64 bits either, so
// the running value must not wrap.
TEST(ScanInt, GrammarAndSaturation) {
    struct Case {
        const char* text;
        bool read;
        int32_t value;
        int consumed;
    };
    for (const Case& c :
         {Case{"12.5", true, 12, 2}, Case{"+5", true, 5, 2}, Case{"-0", true, 0, 2},
          Case{" \t\n42x", true, 42, 5}, Case{"007", true, 7, 3}, Case{"0x10", true, 0, 1},
          Case{"2147483647", true, INT32_MAX, 10}, Case{"-2147483648", true, INT32_MIN, 11},
          Case{"2147483648", true, INT32_MAX, 10}, Case{"99999999999", true, INT32_MAX, 11},
          Case{"-99999999999", true, INT32_MIN, 12},
          Case{"99999999999999999999999999", true, INT32_MAX, 26}, Case{"abc", false, 0, 0},
          Case{"-", false, 0, 0}, Case{"+-5", false, 0, 0}, Case{"+ 1", false, 0, 0},
          Case{".5", false, 0, 0}, Case{"", false, 0, 0}}) {
        SCOPED_TRACE(c.text);
        int32_t value = -777;
        const char* end = scanInt(c.text, &value);
        if (!c.read) {
            EXPECT_EQ(end, nullptr);
            EXPECT_EQ(value, -777);
            continue;
        }
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(end - c.text, c.consumed);
    }
}

// Each number starts where the one before ended, with no separator needed: "1.5.5 2" gives 1.5,
// 0.5 and 2. A failed field ends the scan, so in "1 x 3" the 3 is not reached and the last two
// outputs keep their old values.
TEST(ScanFloats, StoresEachFieldUntilTheFirstMissingOne) {
    struct Case {
        const char* text;
        int read;
        float a, b, c;
    };
    for (const Case& c :
         {Case{"1 2 3", 3, 1, 2, 3}, Case{" 1\t2\n3 4", 3, 1, 2, 3},
          Case{"1 2", 2, 1, 2, kUntouched}, Case{"1 x 3", 1, 1, kUntouched, kUntouched},
          Case{"", 0, kUntouched, kUntouched, kUntouched},
          Case{"1 1e39 3", 1, 1, kUntouched, kUntouched},
          Case{"1 nan 3", 1, 1, kUntouched, kUntouched},
          Case{"1,2,3", 1, 1, kUntouched, kUntouched}, Case{"1.5.5 2", 3, 1.5f, 0.5f, 2}}) {
        SCOPED_TRACE(c.text);
        float a = kUntouched, b = kUntouched, d = kUntouched;
        float* const fields[] = {&a, &b, &d};
        EXPECT_EQ(scanFloats(c.text, fields, 3), c.read);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(d, c.c);
    }
}

TEST(Geometry, DegToRadUsesTheFloatConstantAndDoesNotRound) {
    // The constant is a float widened to double, so it differs slightly from pi / 180 worked out
    // in double.
    const double k = static_cast<double>(0.0174532924f);
    EXPECT_EQ(static_cast<float>(degToRad(90.0f)), 1.5707964f);
    EXPECT_EQ(degToRad(1.0f), k);
    EXPECT_EQ(degToRad(3.0f), 3.0 * k);
    // The product of 3 and a 24-bit significand needs more bits than a float has, so a result
    // rounded to float would differ.
    EXPECT_NE(degToRad(3.0f), static_cast<double>(static_cast<float>(3.0 * k)));
}

TEST(Geometry, LerpInDoublePrecision) {
    EXPECT_EQ(lerp(0.5f, 160.0f, 480.0f), 320.0);
    // A fraction outside 0 to 1 extrapolates and is not clamped: 1.5 * 320 + 160 = 640.
    EXPECT_EQ(lerp(1.5f, 160.0f, 480.0f), 640.0);
    // The float -0.2 puts the point just below 96.
    const double p = lerp(-0.2f, 160.0f, 480.0f);
    // As a float, -0.2 is about -0.200000003, which gives roughly 95.999999. Rounded to float that
    // would become 96, and the check below would fail.
    EXPECT_EQ(p, 320.0 * static_cast<double>(-0.2f) + 160.0);
    EXPECT_LT(p, 96.0);
    EXPECT_EQ(lerp(0.1f, 0.0f, 1.0f), static_cast<double>(0.1f));
}

TEST(Geometry, DirectionAngleRoundsTheDifferences) {
    // The arguments are x and y of the start, then x and y of the end: 120 - 240 and 160 - 320 go
    // to atan2, y first.
    EXPECT_EQ(directionAngle(320.0f, 240.0f, 160.0f, 120.0f), std::atan2(-120.0, -160.0));
    // 2^-30 - 1 is not a float: it rounds to -1 first.
    EXPECT_EQ(directionAngle(0.0f, 1.0f, 1.0f, 0x1p-30f), std::atan2(-1.0, 1.0));
    // The zero must be positive: atan2 gives pi for +0 and -pi for -0 when x is negative.
    EXPECT_EQ(directionAngle(0.0f, 0.0f, -1.0f, 0.0f), std::atan2(0.0, -1.0));
}

}  // namespace
}  // namespace flare
