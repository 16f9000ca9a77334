#include "number_corpus.h"

#include <vector>

#include "../support/splitmix64.h"

namespace numbers {

uint64_t NumberCorpus::random() {
    return flare_test::splitmix64(state);
}

std::string NumberCorpus::digits(uint32_t count) {
    std::string s;
    for (uint32_t i = 0; i < count; ++i) s += static_cast<char>('0' + below(10));
    return s;
}

// The exact decimal value of mantissa * 2^exponent, in positional notation.
std::string NumberCorpus::exactBinary(uint64_t mantissa, int32_t exponent) {
    // Little-endian limbs of nine decimal digits.
    constexpr uint64_t kLimb = 1000000000;
    std::vector<uint64_t> limbs;
    for (uint64_t m = mantissa; m > 0; m /= kLimb) limbs.push_back(m % kLimb);
    if (limbs.empty()) limbs.push_back(0);
    auto multiply = [&limbs](uint64_t factor) {
        uint64_t carry = 0;
        for (uint64_t& limb : limbs) {
            const uint64_t v = limb * factor + carry;
            limb = v % kLimb;
            carry = v / kLimb;
        }
        for (; carry > 0; carry /= kLimb) limbs.push_back(carry % kLimb);
    };
    // m * 2^-k = m * 5^k / 10^k; factors of 5^13 or 2^13 at a time.
    const bool negative = exponent < 0;
    for (int32_t left = negative ? -exponent : exponent; left > 0;) {
        const int32_t step = left < 13 ? left : 13;
        uint64_t factor = 1;
        for (int32_t i = 0; i < step; ++i) factor *= negative ? 5 : 2;
        multiply(factor);
        left -= step;
    }
    std::string s = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(limbs[i]);
        s += std::string(9 - part.size(), '0') + part;
    }
    if (negative) {
        const auto point = static_cast<std::size_t>(-exponent);
        if (s.size() <= point) s.insert(0, point - s.size() + 1, '0');
        s.insert(s.size() - point, ".");
    }
    return s;
}

// Every draw from the generator is a statement of its own: the operands of +
// are unsequenced, and every build must draw in the same order.
std::string NumberCorpus::next() {
    std::string s;
    switch (below(8)) {
        case 0:
        case 1:  // everyday numbers
            s = digits(1 + below(6));
            if (below(2) != 0) {
                s += ".";
                s += digits(below(6));
            }
            break;
        case 2:  // mid-length with an exponent
            s = digits(below(12));
            s += ".";
            s += digits(below(12));
            if (s == ".") s = "0";
            s += (below(2) != 0 ? "e" : "E");
            if (below(3) == 0) s += (below(2) != 0 ? "+" : "-");
            s += std::to_string(below(120));
            break;
        case 3: {  // long digit strings, exponents around both ends of the range
            s = digits(1 + below(140));
            if (below(2) != 0) s.insert(below(static_cast<uint32_t>(s.size())), ".");
            const int32_t e = static_cast<int32_t>(below(200)) - 160;
            s += "e";
            s += std::to_string(e);
            break;
        }
        case 4:
        case 5: {  // a float, or the point halfway to the next, exactly
            const bool halfway = below(2) != 0;
            // Biased exponent 0 is the subnormal range.
            const uint32_t biased = below(4) == 0 ? below(3) : below(255);
            const uint64_t fraction = random() & 0x7FFFFF;
            uint64_t mantissa = biased == 0 ? fraction : (fraction | 0x800000);
            int32_t exponent = biased == 0 ? -149 : static_cast<int32_t>(biased) - 150;
            if (halfway) {
                mantissa = 2 * mantissa + 1;
                --exponent;
            }
            s = exactBinary(mantissa, exponent);
            // Nudge the last digit, or cut the string short.
            switch (below(4)) {
                case 0: {
                    char& last = s.back();
                    last = static_cast<char>(last == '9' ? '8' : last + 1);
                    break;
                }
                case 1: {
                    char& last = s.back();
                    last = static_cast<char>(last == '0' ? '1' : last - 1);
                    break;
                }
                case 2:
                    s += "000000000000000000000001";
                    break;
                default:
                    break;
            }
            break;
        }
        case 6:  // leading zeros, tiny and huge values
            s = std::string(below(60), '0');
            s += ".";
            s += std::string(below(60), '0');
            s += digits(1 + below(9));
            if (below(2) != 0) {
                s += "e";
                s += std::to_string(static_cast<int32_t>(below(100)) - 20);
            }
            break;
        default: {  // whole numbers around the 24-bit and 32-bit limits
            const uint64_t base = below(2) != 0 ? (1ull << 24) : (1ull << 32);
            s = std::to_string(base + below(64) - 32);
            if (below(2) != 0) {
                s += ".";
                s += digits(below(4));
                if (below(2) != 0) s += "5";
            }
            break;
        }
    }
    // Tails the reader must stop at.
    switch (below(12)) {
        case 0:
            s += "e";
            break;
        case 1:
            s += "e+";
            break;
        case 2:
            s += "e-x";
            break;
        case 3:
            s += "x1";
            break;
        case 4:
            s += ".5";
            break;
        case 5:
            s += ",5";
            break;
        default:
            break;
    }
    if (below(10) == 0) s.insert(0, below(2) != 0 ? "-" : "+");
    return s;
}

uint64_t fnv1a(uint64_t hash, const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace numbers
