#include "script/decimal_float.h"

#include <cstdint>
#include <system_error>

#include "util/bit_cast.h"

namespace flare {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Significant digits kept; any further ones only tell whether the value lies
// above what the kept ones say. The halfway point between two neighbouring
// floats has at most 113 significant decimal digits (an odd number below
// 2^25 times 2^-150 at the finest), so no halfway point lies strictly between
// a number cut to 120 digits and the number itself.
constexpr int kKeptDigits = 120;

// A decimal of at least 10^39 rounds to infinity, one below 10^-46 to zero
// (half the smallest subnormal is about 7.0e-46).
constexpr int64_t kLargestLeadingExponent = 38;
constexpr int64_t kSmallestLeadingExponent = -46;

// Powers of ten that doubles hold exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int64_t kLargestExactPower = 22;
// Integers of up to 15 digits are exact in a double.
constexpr int kExactDigits = 15;

// An unsigned integer of fixed width, little-endian 32-bit words. The slow
// path needs at most about 580 bits: 120 digits times 2^149 (548 bits), or
// 10^165 shifted by the 24 bits of the quotient (573 bits).
class BigNumber {
  public:
    static constexpr int kWords = 20;

    void set(uint32_t v) {
        for (uint32_t& word : words) word = 0;
        words[0] = v;
    }

    // *this = *this * factor + addend.
    void multiplyAdd(uint32_t factor, uint32_t addend) {
        uint64_t carry = addend;
        for (uint32_t& word : words) {
            const uint64_t product = static_cast<uint64_t>(word) * factor + carry;
            word = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
    }

    void multiplyByPowerOfTen(int64_t exponent) {
        for (; exponent >= 9; exponent -= 9) multiplyAdd(1000000000u, 0);
        uint32_t rest = 1;
        for (; exponent > 0; --exponent) rest *= 10;
        multiplyAdd(rest, 0);
    }

    void shiftLeft(int64_t bits) {
        const int64_t wordShift = bits / 32;
        const int bitShift = static_cast<int>(bits % 32);
        for (int i = kWords - 1; i >= 0; --i) {
            const int64_t from = i - wordShift;
            const uint32_t high = from >= 0 ? words[from] : 0;
            const uint32_t low = from >= 1 ? words[from - 1] : 0;
            words[i] = bitShift == 0 ? high : (high << bitShift) | (low >> (32 - bitShift));
        }
    }

    void shiftRightOne() {
        for (int i = 0; i < kWords; ++i) {
            const uint32_t next = i + 1 < kWords ? words[i + 1] : 0;
            words[i] = (words[i] >> 1) | (next << 31);
        }
    }

    int bitLength() const {
        for (int i = kWords - 1; i >= 0; --i) {
            if (words[i] == 0) continue;
            int bits = 32;
            while ((words[i] >> (bits - 1)) == 0) --bits;
            return 32 * i + bits;
        }
        return 0;
    }

    bool isZero() const { return bitLength() == 0; }

    // Negative, zero or positive as *this is below, equal to or above other.
    int compare(const BigNumber& other) const {
        for (int i = kWords - 1; i >= 0; --i) {
            if (words[i] != other.words[i]) return words[i] < other.words[i] ? -1 : 1;
        }
        return 0;
    }

    // *this -= other; other must not be larger.
    void subtract(const BigNumber& other) {
        uint64_t borrow = 0;
        for (int i = 0; i < kWords; ++i) {
            const uint64_t difference = static_cast<uint64_t>(words[i]) - other.words[i] - borrow;
            words[i] = static_cast<uint32_t>(difference);
            borrow = (difference >> 32) & 1u;
        }
    }

  private:
    uint32_t words[kWords] = {};
};

// floor(numerator / denominator), known to be below 2^25; numerator becomes
// the remainder.
uint32_t divideSmallQuotient(BigNumber& numerator, const BigNumber& denominator) {
    BigNumber shifted = denominator;
    shifted.shiftLeft(24);
    uint32_t quotient = 0;
    for (int bit = 24; bit >= 0; --bit) {
        if (numerator.compare(shifted) >= 0) {
            numerator.subtract(shifted);
            quotient |= 1u << bit;
        }
        shifted.shiftRightOne();
    }
    return quotient;
}

// The float nearest digits * 10^exponent (plus a positive amount below one
// unit of the last digit when inexact is set), for a value whose leading
// digit stands at a decimal exponent within the float range. Returns false
// when it rounds to infinity or to zero.
bool exactQuotient(const unsigned char* digits, int count, int64_t exponent, bool inexact,
                   float& value) {
    BigNumber numerator;
    numerator.set(0);
    for (int i = 0; i < count; ++i) numerator.multiplyAdd(10, digits[i]);
    BigNumber denominator;
    denominator.set(1);
    if (exponent >= 0)
        numerator.multiplyByPowerOfTen(exponent);
    else
        denominator.multiplyByPowerOfTen(-exponent);

    // Scale by 2^scale so that the quotient has 24 or 25 bits, or, below the
    // normal range, so that it counts multiples of the smallest subnormal.
    constexpr int64_t kSubnormalScale = 149;
    int64_t scale = 24 - (numerator.bitLength() - denominator.bitLength());
    if (scale > kSubnormalScale) scale = kSubnormalScale;
    if (scale >= 0)
        numerator.shiftLeft(scale);
    else
        denominator.shiftLeft(-scale);
    uint32_t quotient = divideSmallQuotient(numerator, denominator);
    const bool remainder = !numerator.isZero();

    constexpr uint32_t kHidden = 1u << 23;
    if (quotient >= 2 * kHidden) {
        // 25 bits: the lowest one is the rounding bit.
        const bool half = (quotient & 1u) != 0;
        quotient >>= 1;
        --scale;
        if (half && (remainder || inexact || (quotient & 1u) != 0)) ++quotient;
    } else {
        BigNumber twice = numerator;
        twice.shiftLeft(1);
        const int side = twice.compare(denominator);
        if (side > 0 || (side == 0 && (inexact || (quotient & 1u) != 0))) ++quotient;
    }
    if (quotient == 2 * kHidden) {
        quotient = kHidden;
        --scale;
    }

    if (quotient == 0) return false;
    uint32_t bits = quotient;  // a subnormal, or the smallest normal
    if (quotient >= kHidden) {
        const int64_t binaryExponent = 23 - scale;
        if (binaryExponent > 127) return false;
        bits = (static_cast<uint32_t>(binaryExponent + 127) << 23) | (quotient - kHidden);
    }
    value = bitCast<float>(bits);
    return true;
}

}  // namespace

std::from_chars_result decimalToFloat(const char* first, const char* last, float& value) {
    unsigned char digits[kKeptDigits];
    int count = 0;
    bool inexact = false;
    // The value is digits * 10^exponent.
    int64_t exponent = 0;
    int64_t seen = 0;

    const char* p = first;
    for (; p < last && isDigit(*p); ++p, ++seen) {
        const auto digit = static_cast<unsigned char>(*p - '0');
        if (count == 0 && digit == 0) continue;
        if (count < kKeptDigits) {
            digits[count++] = digit;
        } else {
            inexact |= digit != 0;
            ++exponent;
        }
    }
    if (p < last && *p == '.') {
        const char* q = p + 1;
        for (; q < last && isDigit(*q); ++q, ++seen) {
            const auto digit = static_cast<unsigned char>(*q - '0');
            if (count == 0 && digit == 0) {
                --exponent;
            } else if (count < kKeptDigits) {
                digits[count++] = digit;
                --exponent;
            } else {
                inexact |= digit != 0;
            }
        }
        // A lone point is no number; "1." is.
        if (seen > 0) p = q;
    }
    if (seen == 0) return {first, std::errc::invalid_argument};

    if (p < last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool negative = false;
        if (q < last && (*q == '+' || *q == '-')) {
            negative = *q == '-';
            ++q;
        }
        if (q < last && isDigit(*q)) {
            // Far beyond any exponent that can matter, and far from overflow.
            constexpr int64_t kExponentCap = 1000000000000;
            int64_t written = 0;
            for (; q < last && isDigit(*q); ++q) {
                if (written < kExponentCap) written = written * 10 + (*q - '0');
            }
            exponent += negative ? -written : written;
            p = q;
        }
    }

    while (count > 0 && digits[count - 1] == 0) {
        --count;
        ++exponent;
    }
    if (count == 0) {
        value = 0.0f;
        return {p, std::errc()};
    }
    const int64_t leading = exponent + count - 1;
    if (leading > kLargestLeadingExponent || leading < kSmallestLeadingExponent)
        return {p, std::errc::result_out_of_range};

    // Few digits and a small exponent: the double nearest the value is one
    // rounded operation on exact operands. Rounding it to float gives the
    // float nearest the value unless it lands exactly halfway between two
    // floats, where the value itself may lie to either side.
    if (count <= kExactDigits && !inexact && exponent >= -kLargestExactPower &&
        exponent <= kLargestExactPower) {
        uint64_t whole = 0;
        for (int i = 0; i < count; ++i) whole = whole * 10 + digits[i];
        double nearest = static_cast<double>(whole);
        if (exponent >= 0)
            nearest *= kExactPowers[exponent];
        else
            nearest /= kExactPowers[-exponent];
        // Here the value is a normal float: a halfway point has the 29 bits
        // below a float's fraction at 1 then zeros.
        constexpr uint64_t kBelowFloat = (uint64_t{1} << 29) - 1;
        constexpr uint64_t kHalfway = uint64_t{1} << 28;
        if ((bitCast<uint64_t>(nearest) & kBelowFloat) != kHalfway) {
            value = static_cast<float>(nearest);
            return {p, std::errc()};
        }
    }

    if (!exactQuotient(digits, count, exponent, inexact, value))
        return {p, std::errc::result_out_of_range};
    return {p, std::errc()};
}

}  // namespace flare
