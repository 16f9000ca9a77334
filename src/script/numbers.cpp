#include "script/numbers.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "script/decimal_float.h"
#include "script/text.h"

namespace flare {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* skipSpace(const char* p) {
    while (isScriptSpace(*p)) ++p;
    return p;
}

}  // namespace

const char* scanFloat(const char* text, float* value) {
    const char* start = skipSpace(text);
    const char* p = start;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const char* mantissa = p;
    int digits = 0;
    // Decimal exponent of the first significant digit, to tell an overflow
    // from an underflow when the value leaves the float range.
    long magnitude = 0;
    bool seenSignificant = false;
    while (isDigit(*p)) {
        if (*p != '0') seenSignificant = true;
        if (seenSignificant && magnitude < 100000) ++magnitude;
        ++digits;
        ++p;
    }
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) {
            if (!seenSignificant) {
                if (*p != '0')
                    seenSignificant = true;
                else if (magnitude > -100000)
                    --magnitude;
            }
            ++digits;
            ++p;
        }
    }
    if (digits == 0) return nullptr;
    // The digits that give the value; an exponent without digits adds
    // nothing to it.
    const char* valueEnd = p;
    // A number ends at the first character that cannot continue it, so an
    // exponent's letter and sign belong to it even when no digit follows:
    // "1e" reads as 1 and takes two bytes, "1.5e-" reads 1.5 and takes five.
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-') {
            negativeExponent = *p == '-';
            ++p;
        }
        if (isDigit(*p)) {
            long exponent = 0;
            while (isDigit(*p)) {
                if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            magnitude += negativeExponent ? -exponent : exponent;
            valueEnd = p;
        }
    }
    const char* end = p;

    // The conversion takes no leading '+', and is locale-free.
    float parsed = 0.0f;
    auto result = decimalToFloat(mantissa, valueEnd, parsed);
    if (result.ec == std::errc::result_out_of_range) {
        if (seenSignificant && magnitude > 0) return nullptr;  // beyond the float range
        parsed = 0.0f;                                         // below the smallest subnormal
    } else if (result.ec != std::errc() || result.ptr != valueEnd) {
        return nullptr;
    }
    *value = negative ? -parsed : parsed;
    return end;
}

const char* scanInt(const char* text, int32_t* value) {
    const char* p = skipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!isDigit(*p)) return nullptr;
    // Accumulate the magnitude, saturating just past the 32-bit range.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t magnitude = 0;
    while (isDigit(*p)) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > kLimit) magnitude = kLimit;
        ++p;
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max())
        signedValue = std::numeric_limits<int32_t>::max();
    *value = static_cast<int32_t>(signedValue);
    return p;
}

int scanFloats(const char* text, float* const* values, int count, NumberSpan* spans) {
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        const char* start = skipSpace(p);
        p = scanFloat(start, values[i]);
        if (p == nullptr) return i;
        if (spans != nullptr) spans[i] = {start, p};
    }
    return count;
}

const char* skipScriptSpace(const char* text) {
    return skipSpace(text);
}

}  // namespace flare
