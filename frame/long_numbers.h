// Numbers written with more digits than any decoder of the stream can use,
// shortened before a large document is parsed.
//
// Rokoko Studio writes at most 9 significant digits, and every value ends up
// in a float (the timestamp in a double). A number of more than 19
// significant digits (20 digits of an integer beyond 64 bits, or a float
// like 0.1234567890123456789012345678901) takes simdjson's slow path, some
// ten times the cost of any other number: a 2 MiB document of them holds the
// receive thread some 17 ms against 1.5 ms for the same count of 19-digit
// numbers. Such a number is rewritten in place, as its first 19 significant
// digits (the rest dropped, the exponent adjusted where the integer part is
// cut), followed by spaces up to its old length, so that nothing else in the
// document moves. The value changes by less than one part in 10^18, far
// below a double's precision, let alone a float's.
//
// Only numbers outside strings change: digits in a name or any other string
// stay as they are. Integers that both JSON libraries hold as 64-bit integers
// (up to 18446744073709551615, down to -9223372036854775808) are left alone,
// whatever their digit count, since they are read exactly; a malformed
// number is left as it is, for the parser to refuse. So is a number whose
// full text rounds beyond the largest double (1.79769313486231580795e308):
// the decoder of record refuses it as a number overflow, where its first 19
// digits would read as the largest double, and shortening never changes
// which texts are documents.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

// Significant digits beyond which a number is shortened: what simdjson
// parses on its fast path, and more than a double holds.
constexpr std::size_t kMaxSignificantDigits = 19;

// True when `text` may hold a number that ShortenLongNumbers would change:
// more than kMaxSignificantDigits digits and decimal points in a row from a
// digit 1 to 9 on (leading zeros are not significant). A fast
// scan that ignores strings, so true does not mean that one is there; false
// means that none is.
bool MayHoldLongNumbers(std::string_view text);

// Shortens every number of `text[0, size)` that has more than
// kMaxSignificantDigits significant digits, as described above; returns how
// many it changed. The text's length, and every byte outside those numbers,
// stay the same.
std::size_t ShortenLongNumbers(char* text, std::size_t size);
