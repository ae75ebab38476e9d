// Forwarding shim for <math.h>: Wine's CRT header declares the double and
// float functions of Microsoft's UCRT, but not what the UCRT adds for C99
// and C++ (the long double forms, a few double and float ones). On Windows
// long double is double, and the UCRT's own header defines the long double
// forms inline on the double ones, as here.
#pragma once

#include_next <math.h>

#ifdef __cplusplus
extern "C" {
#endif
// Besides being offered to callers, erfc, hypot, nearbyint, copysign, fma and nan are called by
// the inline forms below, so they have to be declared before them.
_ACRTIMP double __cdecl erfc(double);
_ACRTIMP float __cdecl erfcf(float);
_ACRTIMP float __cdecl erff(float);
_ACRTIMP double __cdecl hypot(double, double);
_ACRTIMP double __cdecl nearbyint(double);
_ACRTIMP double __cdecl copysign(double, double);
_ACRTIMP double __cdecl fma(double, double, double);
_ACRTIMP double __cdecl nan(const char*);
// The direction stays long double so that it is not rounded to float first: from 1.0f toward 1 +
// 2^-40 the result is the next float above 1, while a direction narrowed to float would equal 1
// and give no step.
_ACRTIMP float __cdecl nexttowardf(float, long double);
_ACRTIMP double __cdecl nexttoward(double, long double);
#ifdef __cplusplus
}

// From here to nanl the definitions are C++ only; C code gets just the imports above. Each cast
// changes no value, since both types have the same format, but it makes the argument exactly
// double, so overload resolution picks the double function and cannot choose a long double
// overload that leads back here.
inline long double acosl(long double x) { return acos(static_cast<double>(x)); }
inline long double asinl(long double x) { return asin(static_cast<double>(x)); }
inline long double atanl(long double x) { return atan(static_cast<double>(x)); }
inline long double ceill(long double x) { return ceil(static_cast<double>(x)); }
inline long double cosl(long double x) { return cos(static_cast<double>(x)); }
inline long double coshl(long double x) { return cosh(static_cast<double>(x)); }
inline long double expl(long double x) { return exp(static_cast<double>(x)); }
inline long double fabsl(long double x) { return fabs(static_cast<double>(x)); }
inline long double floorl(long double x) { return floor(static_cast<double>(x)); }
inline long double logl(long double x) { return log(static_cast<double>(x)); }
inline long double log10l(long double x) { return log10(static_cast<double>(x)); }
inline long double sinl(long double x) { return sin(static_cast<double>(x)); }
inline long double sinhl(long double x) { return sinh(static_cast<double>(x)); }
inline long double sqrtl(long double x) { return sqrt(static_cast<double>(x)); }
inline long double tanl(long double x) { return tan(static_cast<double>(x)); }
inline long double tanhl(long double x) { return tanh(static_cast<double>(x)); }
inline long double acoshl(long double x) { return acosh(static_cast<double>(x)); }
inline long double asinhl(long double x) { return asinh(static_cast<double>(x)); }
inline long double atanhl(long double x) { return atanh(static_cast<double>(x)); }
inline long double cbrtl(long double x) { return cbrt(static_cast<double>(x)); }
inline long double erfl(long double x) { return erf(static_cast<double>(x)); }
// Calls erfc rather than computing 1 - erf(x), which loses the small tail: at x = 10 erf rounds to
// 1 and the difference would be 0, while erfc gives about 2.1e-45.
inline long double erfcl(long double x) { return erfc(static_cast<double>(x)); }
inline long double exp2l(long double x) { return exp2(static_cast<double>(x)); }
// Keeps precision near zero: for 1e-20, exp(x) - 1 would give 0, expm1 gives 1e-20. log1pl does
// the same for log(1 + x).
inline long double expm1l(long double x) { return expm1(static_cast<double>(x)); }
inline long double lgammal(long double x) { return lgamma(static_cast<double>(x)); }
inline long double log1pl(long double x) { return log1p(static_cast<double>(x)); }
inline long double log2l(long double x) { return log2(static_cast<double>(x)); }
inline long double logbl(long double x) { return logb(static_cast<double>(x)); }
// nearbyintl and rintl follow the current rounding mode, by default ties to even, so 2.5 gives 2;
// roundl takes ties away from zero and gives 3; truncl drops the fraction. They are not
// interchangeable.
inline long double nearbyintl(long double x) { return nearbyint(static_cast<double>(x)); }
inline long double rintl(long double x) { return rint(static_cast<double>(x)); }
inline long double roundl(long double x) { return round(static_cast<double>(x)); }
inline long double tgammal(long double x) { return tgamma(static_cast<double>(x)); }
inline long double truncl(long double x) { return trunc(static_cast<double>(x)); }
// Arguments pass through in order, so the first one, named x here, is atan2's ordinate: atan2l(1,
// 0) is pi/2 and atan2l(0, 1) is 0.
inline long double atan2l(long double x, long double y) {
  return atan2(static_cast<double>(x), static_cast<double>(y));
}
inline long double fmodl(long double x, long double y) { return fmod(static_cast<double>(x), static_cast<double>(y)); }
inline long double powl(long double x, long double y) { return pow(static_cast<double>(x), static_cast<double>(y)); }
inline long double fdiml(long double x, long double y) { return fdim(static_cast<double>(x), static_cast<double>(y)); }
// With one NaN argument fmaxl and fminl return the other one, which a plain comparison would not
// guarantee.
inline long double fmaxl(long double x, long double y) { return fmax(static_cast<double>(x), static_cast<double>(y)); }
inline long double fminl(long double x, long double y) { return fmin(static_cast<double>(x), static_cast<double>(y)); }
// hypot avoids overflow in the squares: 3e200 and 4e200 give 5e200, though either square is beyond
// double's range.
inline long double hypotl(long double x, long double y) {
  return hypot(static_cast<double>(x), static_cast<double>(y));
}
inline long double nextafterl(long double x, long double y) {
  return nextafter(static_cast<double>(x), static_cast<double>(y));
}
// The quotient is rounded to the nearest integer, not truncated as in fmodl: for 5 and 3 it is 2,
// so the result is -1, where fmodl gives 2.
inline long double remainderl(long double x, long double y) {
  return remainder(static_cast<double>(x), static_cast<double>(y));
}
inline long double copysignl(long double x, long double y) {
  return copysign(static_cast<double>(x), static_cast<double>(y));
}
// Has to go through fma, which rounds once; x * y + z may round twice.
inline long double fmal(long double x, long double y, long double z) {
  return fma(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
}
// Splits x into a fraction of magnitude in [0.5, 1) and a power of two: 8 gives 0.5 and stores 4.
// ldexpl puts them together again.
inline long double frexpl(long double x, int* e) { return frexp(static_cast<double>(x), e); }
inline long double ldexpl(long double x, int e) { return ldexp(static_cast<double>(x), e); }
// modf writes through a double pointer, and long double is a distinct type even at the same size,
// hence the local in between. Both parts take the sign of x: -3.75 stores -3 and returns -0.75.
inline long double modfl(long double x, long double* i) {
  double whole = 0;
  double part = modf(static_cast<double>(x), &whole);
  *i = whole;
  return part;
}
inline long double remquol(long double x, long double y, int* q) {
  return remquo(static_cast<double>(x), static_cast<double>(y), q);
}
inline long double scalbnl(long double x, int e) { return scalbn(static_cast<double>(x), e); }
inline long double scalblnl(long double x, long e) { return scalbln(static_cast<double>(x), e); }
// nextafter suffices because the direction has no more precision than a double here.
inline long double nexttowardl(long double x, long double y) {
  return nextafter(static_cast<double>(x), static_cast<double>(y));
}
inline int ilogbl(long double x) { return ilogb(static_cast<double>(x)); }
// long is 32 bits on Windows, so larger results need the long long forms. lrintl follows the
// rounding mode and lroundl takes ties away from zero: 2.5 gives 2 by default and 3.
inline long lrintl(long double x) { return lrint(static_cast<double>(x)); }
inline long long llrintl(long double x) { return llrint(static_cast<double>(x)); }
inline long lroundl(long double x) { return lround(static_cast<double>(x)); }
inline long long llroundl(long double x) { return llround(static_cast<double>(x)); }
inline long double nanl(const char* tag) { return nan(tag); }
#endif
