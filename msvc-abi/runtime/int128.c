// The 128-bit integer division the compiler calls (compiler-rt's builtins,
// which Debian ships for Linux only): shift and subtract, rarely used.
typedef unsigned __int128 u128;
typedef __int128 s128;

static u128 DivideUnsigned(u128 dividend, u128 divisor, u128* remainder) {
  if (divisor == 0) {
    __fastfail(7 /* FAST_FAIL_FATAL_APP_EXIT */);
  }
  u128 quotient = 0, rest = 0;
  for (int bit = 127; bit >= 0; --bit) {
    rest = (rest << 1) | ((dividend >> bit) & 1);
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= (u128)1 << bit;
    }
  }
  if (remainder) *remainder = rest;
  return quotient;
}

u128 __udivti3(u128 a, u128 b) { return DivideUnsigned(a, b, 0); }

u128 __umodti3(u128 a, u128 b) {
  u128 rest;
  DivideUnsigned(a, b, &rest);
  return rest;
}

s128 __divti3(s128 a, s128 b) {
  int negative = (a < 0) != (b < 0);
  u128 quotient = DivideUnsigned(a < 0 ? -(u128)a : (u128)a, b < 0 ? -(u128)b : (u128)b, 0);
  return negative ? -(s128)quotient : (s128)quotient;
}

s128 __modti3(s128 a, s128 b) {
  u128 rest;
  DivideUnsigned(a < 0 ? -(u128)a : (u128)a, b < 0 ? -(u128)b : (u128)b, &rest);
  return a < 0 ? -(s128)rest : (s128)rest;
}
