#include "bench/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace handcast::bench {

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The measuring pass uses up `arguments`, so the writing pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text;
  // A formatting error (negative length) and an empty result both return an empty string.
  if (length > 0) {
    // vsnprintf writes the terminating zero too; the string's own ends it.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

void PrintResult(const std::string& subject, const std::string& figure, const std::string& measured,
                 const std::string& goal, const std::string& verdict) {
  std::printf("RESULT\t%s\t%s\t%s\t%s\t%s\n", subject.c_str(), figure.c_str(), measured.c_str(), goal.c_str(),
              verdict.c_str());
  std::fflush(stdout);
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(fraction * static_cast<double>(values.size()));
  // Ranks count from 1: ten values at 0.95 give rank 10, index 9. A fraction of 0 is raised to
  // rank 1, the smallest value.
  const std::size_t index = static_cast<std::size_t>(std::max(1.0, rank)) - 1;
  return values[std::min(index, values.size() - 1)];
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace handcast::bench
