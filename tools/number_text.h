// Decimal numbers on the desk tools' command lines ("--rate 59.94",
// "--fps 30", "--duration 1.5"), read the same whatever locale the user's
// machine runs in and whichever C++ library the tool is built with.
// Header-only, as the host simulator and the stream sender link no library
// in common.
//
// Why not std::from_chars: libc++ 14, the library of the Microsoft-ABI build,
// has none for floating point. Why not strtod: it follows the C locale, so
// under a German one "1.5" stops at the '.'. A stream imbued with the classic
// locale reads '.' as the decimal point everywhere, but the libraries differ
// in what else they take (libc++ reads hexadecimal and "inf", libstdc++ does
// not), so the text is held to plain decimal characters first.
//
// Thread contract: a pure function of its arguments. mingw-w64's libstdc++
// switches the process's C locale to "C" for the moment of the conversion,
// so call it before other threads start (as option parsing is).
#pragma once

#include <cmath>
#include <ios>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

namespace handcast {

// Reads `text` as a decimal number: an optional sign, digits with an optional
// '.', an optional exponent ("1e3", "2.5E-1"). The whole text, no spaces, no
// thousands separators, finite only: hexadecimal, "inf", "nan" and values
// beyond the range of a double, either way (above its largest, or nonzero
// below its smallest normal value), are refused. On false `value` is
// unchanged.
inline bool ParseDecimalNumber(std::string_view text, double& value) {
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
    return false;
  }
  std::istringstream stream{std::string(text)};
  stream.imbue(std::locale::classic());
  stream.unsetf(std::ios_base::skipws);
  double number = 0;
  stream >> number;
  // Overflow sets failbit; what is left unread means the text was not all
  // one number ("1.2.3", "1e5e5").
  if (stream.fail() || stream.peek() != std::istringstream::traits_type::eof()) return false;
  if (!std::isfinite(number)) return false;
  // Below the smallest normal double libc++ refuses and libstdc++ rounds to
  // a subnormal or to 0; refuse it in both, so that "1e-400" never reads as 0.
  const std::string_view digits = text.substr(0, text.find_first_of("eE"));
  const bool nonzero = digits.find_first_of("123456789") != std::string_view::npos;
  if (std::fpclassify(number) == FP_SUBNORMAL || (number == 0 && nonzero)) return false;
  value = number;
  return true;
}

}  // namespace handcast
