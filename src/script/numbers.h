// Reading numbers from script arguments, in the grammar of the formatted
// input patterns " %f" and " %d", independent of the process locale.
#pragma once

#include <cstdint>

namespace flare {

// Skips white space, then reads a decimal number: an optional sign, digits
// with at most one decimal point, an optional exponent. Returns the position
// after it, or null when no number is there (the value is then untouched).
// A number that overflows a 32-bit float is not read; one that underflows
// reads as the nearest float.
const char* scanFloat(const char* text, float* value);

// Skips white space, then reads an optional sign and decimal digits,
// saturating at the limits of a signed 32-bit integer.
const char* scanInt(const char* text, int32_t* value);

// Where a number stood in its text: from its first byte (after the white
// space skipped in front of it) to the byte after it.
struct NumberSpan {
    const char* start;
    const char* end;
};

// Reads up to count numbers with scanFloat, each one separated by optional
// white space, storing each as soon as it is read. Returns how many were
// read; spans, when given, receives where each number read stood.
int scanFloats(const char* text, float* const* values, int count, NumberSpan* spans = nullptr);

// The first byte after the white space at text.
const char* skipScriptSpace(const char* text);

}  // namespace flare
