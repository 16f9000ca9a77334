// The portable functions against glibc's, and against correctly rounded
// references.
#include "util/portable_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace flare {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The hex literals fix every bit. Halving a double only lowers its exponent, so pi, pi/2 and pi/4
// share one significand and each is the double nearest to its true value.
constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kPiOver2 = 0x1.921fb54442d18p+0;
constexpr double kPiOver4 = 0x1.921fb54442d18p-1;
constexpr double k3PiOver4 = 0x1.2d97c7f3321d2p+1;

// Distance in representable doubles; adjacent doubles are 1 apart, also
// across zero.
int64_t ulpDistance(double a, double b) {
    // Negative doubles have the sign bit set, so read as integers they are negative and grow in
    // the wrong direction. Subtracting from the minimum turns them round: -0.0 is the minimum
    // itself and maps to 0, the same as +0.0, and -0x1p-1074 maps to -1. The two zeros are
    // therefore 0 apart, which is why signs of zero need a bitwise comparison elsewhere.
    auto ordered = [](double v) {
        int64_t i = std::bit_cast<int64_t>(v);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

std::string hex(double v) {
    char buf[40];
    // %a prints the exact value, so a failing input can be pasted back as a literal. The longest
    // finite result, such as -0x1.fffffffffffffp+1023, has 24 characters and fits the buffer.
    // Floats passed in widen exactly.
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// Bitwise equality, with any NaN matching any NaN.
void expectSame(double expected, double actual, const std::string& what) {
    // NaN never compares equal to itself and its payload may vary, so it gets its own test. The
    // rest is compared as bits because == would accept 0.0 where -0.0 is expected.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " gave " << hex(actual);
    } else {
        EXPECT_EQ(std::bit_cast<uint64_t>(expected), std::bit_cast<uint64_t>(actual))
            << what << ": expected " << hex(expected) << ", got " << hex(actual);
    }
}

TEST(PortableMath, SpecialValuesOfSinAndCos) {
    struct Case {
        double x, sin, cos;
    };
    // For tiny x the cubic term of the sine is far below half an ulp, so sin(x) must return x
    // itself, subnormals and the sign of zero included, while cos(x) rounds to 1.
    const Case cases[] = {
        {0.0, 0.0, 1.0},
        {-0.0, -0.0, 1.0},
        {0x1p-1074, 0x1p-1074, 1.0},
        {-0x1p-1022, -0x1p-1022, 1.0},
        {-1e-300, -1e-300, 1.0},
        {kInf, kNaN, kNaN},
        {-kInf, kNaN, kNaN},
        {kNaN, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        expectSame(c.sin, portableSin(c.x), "sin(" + hex(c.x) + ")");
        expectSame(c.cos, portableCos(c.x), "cos(" + hex(c.x) + ")");
    }
}

TEST(PortableMath, SpecialValuesOfAtan2) {
    struct Case {
        double y, x, expected;
    };
    // Columns are y, x, result, in the argument order of atan2. On the negative x axis the sign of
    // a zero y chooses between pi and -pi, and x = -0.0 counts as that side: (0.0, -0.0) gives pi
    // but (0.0, 0.0) gives 0. Two infinities count as a diagonal, hence pi/4 and 3pi/4.
    const Case cases[] = {
        {0.0, 0.0, 0.0},          {-0.0, 0.0, -0.0},
        {0.0, -0.0, kPi},         {-0.0, -0.0, -kPi},
        {0.0, -1.0, kPi},         {-0.0, -1.0, -kPi},
        {0.0, 1.0, 0.0},          {-0.0, 1.0, -0.0},
        {1.0, 0.0, kPiOver2},     {1.0, -0.0, kPiOver2},
        {-1.0, 0.0, -kPiOver2},   {-1.0, -0.0, -kPiOver2},
        {1.0, -kInf, kPi},        {-1.0, -kInf, -kPi},
        {1.0, kInf, 0.0},         {-1.0, kInf, -0.0},
        {kInf, 5.0, kPiOver2},    {-kInf, -5.0, -kPiOver2},
        {kInf, kInf, kPiOver4},   {-kInf, kInf, -kPiOver4},
        {kInf, -kInf, k3PiOver4}, {-kInf, -kInf, -k3PiOver4},
        {0.0, kInf, 0.0},         {-0.0, -kInf, -kPi},
        {kNaN, 1.0, kNaN},        {1.0, kNaN, kNaN},
        {kNaN, kInf, kNaN},       {2.0, 2.0, kPiOver4},
        {-3.0, -3.0, -k3PiOver4}, {-7.0, 7.0, -kPiOver4},
    };
    for (const Case& c : cases) {
        expectSame(c.expected, portableAtan2(c.y, c.x),
                   "atan2(" + hex(c.y) + ", " + hex(c.x) + ")");
    }
}

// Correctly rounded values computed offline at 1500 bits: the double closest
// to a multiple of pi/2, the largest double, the rounded multiples of pi/2,
// extreme ratios and subnormal results of atan2, and inputs on which glibc
// 2.36 itself is one ulp off (the last rows of each table).
TEST(PortableMath, MatchesCorrectlyRoundedReferences) {
    struct Case {
        double (*f)(double);
        const char* name;
        double x, expected;
    };
    // The rows at the double nearest pi/2 show what range reduction must keep. That double falls
    // short of the true pi/2 by 0x1.1a62633145c07p-54, which is its cosine; doubling the input
    // doubles the error, so sin at p+1 gives the same digits at p-53. Reducing with pi held only
    // as a double would yield 0 for these.
    const Case trig[] = {
        {portableSin, "sin", 0x1.6ac5b262ca1ffp+849, 0x1.0000000000000p+0},
        {portableCos, "cos", 0x1.6ac5b262ca1ffp+849, -0x1.14ae72e6ba22fp-61},
        {portableSin, "sin", 1e22, -0x1.b453ab76bf397p-1},
        {portableCos, "cos", 1e22, 0x1.0be2cef01c8f4p-1},
        {portableSin, "sin", 0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8},
        {portableCos, "cos", 0x1.fffffffffffffp+1023, -0x1.fffe62ecfab75p-1},
        {portableCos, "cos", 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
        {portableSin, "sin", 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
        {portableCos, "cos", 0x1.921fb54442d18p+1, -0x1.0000000000000p+0},
        {portableSin, "sin", 0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52},
        {portableSin, "sin", 0x1.93e5940000000p+99, -0x1.95135fcc7c53cp-1},
        {portableCos, "cos", 0x1.93e5940000000p+99, -0x1.3924432ee4d87p-1},
        {portableSin, "sin", 0x1.5fdbbe9bba775p+20, -0x1.ee2c2d963a10cp-35},
        {portableSin, "sin", -0x1.8ab0f129bb580p+2, 0x1.da9f7758d9fffp-4},
        {portableSin, "sin", 0x1.24abf9aad0e08p+6, -0x1.94a369fe3b373p-1},
        {portableCos, "cos", 0x1.2493516289e56p+6, -0x1.435bb071bef45p-1},
        {portableCos, "cos", -0x1.68a4b00ee1a09p+5, 0x1.d23341e60948bp-2},
    };
    for (const Case& c : trig)
        expectSame(c.expected, c.f(c.x), std::string(c.name) + "(" + hex(c.x) + ")");

    struct Atan2 {
        double y, x, expected;
    };
    // In several rows y / x cannot be held in a double: -1e-300 over -1e300 underflows to zero, so
    // the quadrant must come from the signs (-pi), and 1e300 over 1e-300 overflows, yet the angle
    // is simply pi/2.
    const Atan2 angles[] = {
        {1.0, 0x1p+70, 0x1p-70},
        {-1e-300, -1e300, -0x1.921fb54442d18p+1},
        {0x1p-1074, 1.0, 0x1p-1074},
        {1e300, 1e-300, 0x1.921fb54442d18p+0},
        {3.0, -0x1p-40, 0x1.921fb5444326ep+0},
        {0x1p-1022, -2.0, 0x1.921fb54442d18p+1},
        {1e-5, -1.0, 0x1.921f61616cae0p+1},
        {-0x1.31abf771b6e03p+5, 0x1.a9c165e18d2f2p+8, -0x1.6e9be8c3896a3p-4},
        {0x1.4302eccd09725p+31, -0x1.67981a526717bp+33, 0x1.75d9317864025p+1},
    };
    for (const Atan2& c : angles) {
        expectSame(c.expected, portableAtan2(c.y, c.x),
                   "atan2(" + hex(c.y) + ", " + hex(c.x) + ")");
    }
}

// The correctly rounded double, from glibc's 80-bit result (good to a few of
// its ulps, so 11 bits finer than a double), unless that lies too close to a
// rounding boundary to tell.
std::optional<double> correctlyRounded(long double reference) {
    double d = static_cast<double>(reference);
    // A reference that is exactly a double lies well away from any rounding boundary, so an error
    // of a few of its ulps cannot change the answer. Infinities and NaN have no neighbour to weigh
    // and are passed on as they are.
    if (!std::isfinite(reference) || static_cast<long double>(d) == reference) return d;
    // The neighbour on the far side of the reference, so that d and other enclose it and their
    // midpoint is the boundary where rounding would switch. The midpoint needs one bit more than a
    // double and is exact in 80 bits.
    double other = std::nextafter(d, static_cast<long double>(d) < reference ? kInf : -kInf);
    long double midpoint = (static_cast<long double>(d) + static_cast<long double>(other)) / 2;
    // The 80-bit format has a 64-bit significand, hence 63. For a reference in [1, 2) this is
    // 2^-63, against 2^-52 between doubles: 2048 steps per gap. Giving up within 8 steps of the
    // midpoint leaves under one percent of such inputs undecided.
    long double ulp = std::ldexp(1.0L, std::ilogb(reference) - 63);
    if (std::fabs(reference - midpoint) <= 8 * ulp) return std::nullopt;
    return d;
}

// Compares one function with glibc over many inputs. Rounded to float the two
// must agree everywhere. As doubles ours must be the correctly rounded value
// wherever the 80-bit reference settles it; glibc's own double functions
// misround about one input in five hundred, so there the two may differ by
// one ulp, but never by more.
class Agreement {
  public:
    explicit Agreement(std::string what) : what(std::move(what)) {}

    void check(double ours, double glibc, long double reference, const std::string& input) {
        ++samples;
        float a = static_cast<float>(ours);
        float b = static_cast<float>(glibc);
        bool sameFloat = std::isnan(a) ? std::isnan(b)
                                       : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
        // The counter moves only when a check fails, because && stops first otherwise. All three
        // checks share it, so at most five messages appear per object; later failures are silent,
        // but the test is already marked failed.
        if (!sameFloat && failures++ < 5) {
            ADD_FAILURE() << what << input << ": float " << hex(a) << " against glibc's " << hex(b);
        }
        std::optional<double> rounded = correctlyRounded(reference);
        // An undecided reference skips this check and leaves only the float and one-ulp checks.
        // Comparing bits also catches a wrong sign of zero, which ulpDistance counts as 0.
        if (rounded && std::bit_cast<uint64_t>(*rounded) != std::bit_cast<uint64_t>(ours) &&
            failures++ < 5) {
            ADD_FAILURE() << what << input << ": " << hex(ours) << ", correctly rounded "
                          << hex(*rounded);
        }
        int64_t d = ulpDistance(ours, glibc);
        if (d > 1 && failures++ < 5) {
            ADD_FAILURE() << what << input << ": " << hex(ours) << " against glibc's "
                          << hex(glibc);
        }
        // If glibc misrounds by one ulp and ours is right, the checks above pass and only this
        // count rises.
        if (d != 0) ++differFromGlibc;
    }

    // Printed when the object goes out of scope, for passing runs too, so the place of its
    // declaration decides which samples one line covers.
    ~Agreement() {
        std::printf("%s: %ld of %ld differ from glibc by one ulp\n", what.c_str(), differFromGlibc,
                    samples);
    }

  private:
    std::string what;
    long samples = 0;
    long differFromGlibc = 0;
    int failures = 0;
};

constexpr int kSamples = 30000;

TEST(PortableMath, SinAndCosAgreeWithGlibc) {
    // The fixed seed makes a run repeatable. All the generators below draw from this one engine by
    // reference, so adding a range or changing kSamples also changes the inputs of the ranges
    // after it.
    std::mt19937_64 rng(20261220);
    auto uniform = [&rng](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    auto sign = [&rng] { return (rng() & 1u) ? -1.0 : 1.0; };
    struct Range {
        const char* name;
        std::function<double()> next;
    };
    // Wide ranges draw the exponent uniformly, so each decade gets its share; a plain uniform draw
    // up to 1e30 would hardly ever fall below 1e28. Near multiples of pi/2 one of the two results
    // is close to zero, where reduction loses the most digits.
    const Range ranges[] = {
        {"|x| < pi/4", [&] { return uniform(-kPiOver4, kPiOver4); }},
        {"|x| < 100", [&] { return uniform(-100.0, 100.0); }},
        {"|x| < 1e6", [&] { return uniform(-1e6, 1e6); }},
        {"near multiples of pi/2",
         [&] { return static_cast<double>(rng() % 2000000) * kPiOver2 + uniform(-1e-9, 1e-9); }},
        {"floats up to 1e30",
         [&] {
             return static_cast<double>(
                 static_cast<float>(sign() * std::pow(10.0, uniform(-3.0, 30.0))));
         }},
        {"doubles up to 1e300", [&] { return sign() * std::pow(10.0, uniform(-20.0, 300.0)); }},
    };
    for (const Range& range : ranges) {
        // Declared inside the loop so that the counts and the limit on messages start afresh for
        // every range.
        Agreement sine(std::string("sin, ") + range.name);
        Agreement cosine(std::string("cos, ") + range.name);
        for (int i = 0; i < kSamples; ++i) {
            double x = range.next();
            // The conversion is exact and selects the long double overloads, so the reference is
            // computed for the very same x.
            long double wide = x;
            sine.check(portableSin(x), std::sin(x), std::sin(wide), " at " + hex(x));
            cosine.check(portableCos(x), std::cos(x), std::cos(wide), " at " + hex(x));
        }
    }
}

TEST(PortableMath, Atan2AgreesWithGlibc) {
    std::mt19937_64 rng(4051);
    auto uniform = [&rng](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    auto sign = [&rng] { return (rng() & 1u) ? -1.0 : 1.0; };
    // Floats of either sign over a wide span of magnitudes, with zeros of
    // both signs (the axes) and the diagonals mixed in.
    auto floatCoordinate = [&] {
        if (rng() % 16 == 0) return sign() * 0.0;
        // Magnitudes from 2^-60 to 2^60 keep both coordinates, and ratios down to 2^-120, within
        // the normal floats, so the comparison as floats stays meaningful.
        return static_cast<double>(static_cast<float>(sign() * std::exp2(uniform(-60.0, 60.0))));
    };
    Agreement floats("atan2 of floats");
    Agreement doubles("atan2 of doubles");
    for (int i = 0; i < 2 * kSamples; ++i) {
        double y = floatCoordinate();
        // One draw in sixteen puts the point on a diagonal, x = y or x = -y. When y is zero this
        // gives a pair of zeros with either sign.
        double x = rng() % 16 == 0 ? sign() * y : floatCoordinate();
        floats.check(portableAtan2(y, x), std::atan2(y, x),
                     std::atan2(static_cast<long double>(y), static_cast<long double>(x)),
                     " at (" + hex(y) + ", " + hex(x) + ")");
        // Doubles at any scale, at ratios up to 1e20 either way.
        double scale = std::pow(10.0, uniform(-290.0, 290.0));
        double v = sign() * scale;
        // Sharing scale with v makes the ratio independent of it. At the extremes u leaves the
        // normal range: 1e290 times 1e20 becomes infinity and 1e-290 times 1e-20 is subnormal,
        // both of which atan2 has to handle.
        double u = sign() * scale * std::pow(10.0, uniform(-20.0, 20.0));
        doubles.check(portableAtan2(v, u), std::atan2(v, u),
                      std::atan2(static_cast<long double>(v), static_cast<long double>(u)),
                      " at (" + hex(v) + ", " + hex(u) + ")");
    }
}

}  // namespace
}  // namespace flare
