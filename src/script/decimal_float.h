// Correctly rounded conversion of a decimal number to a 32-bit float, with the
// interface of std::from_chars for float in its general format. The script
// reader uses it instead of the standard one, which not every standard
// library the core is built with provides, so that every build reads the
// same float from the same text.
#pragma once

#include <charconv>

namespace flare {

// Reads the longest prefix of [first, last) of the form: digits with at most
// one decimal point (at least one digit in all), then optionally an exponent
// (e or E, an optional sign, at least one digit). No sign, white space, inf,
// nan or hexadecimal form is accepted.
//
// The value is the float nearest the decimal's exact value, ties to even.
// Returns {end of the prefix, errc()} and sets value; {first,
// errc::invalid_argument} when there is no digit; {end of the prefix,
// errc::result_out_of_range} when the nearest float is infinite or is zero
// while the decimal is not, leaving value untouched.
std::from_chars_result decimalToFloat(const char* first, const char* last, float& value);

}  // namespace flare
