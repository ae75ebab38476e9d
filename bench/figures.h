// What both benchmark programs report with: the RESULT lines that
// scripts/bench.sh collects, the text formatting for them, and the small
// statistics behind the figures.
//
// Thread contract: pure functions, but PrintResult writes to standard output
// and belongs to the thread that reports.
#pragma once

#include <string>
#include <vector>

namespace handcast::bench {

// The format check of Format. GCC checks against GNU printf, also on
// mingw-w64, whose C++ library formats with its own C99 printf (%zu
// included), not the Microsoft runtime's; clang knows no gnu_printf and
// Microsoft's compiler no such check.
#if defined(__clang__)
#define HANDCAST_FORMAT_CHECK __attribute__((format(printf, 1, 2)))
#elif defined(__GNUC__)
#define HANDCAST_FORMAT_CHECK __attribute__((format(gnu_printf, 1, 2)))
#else
#define HANDCAST_FORMAT_CHECK
#endif

// printf into a string, as long as the text comes out.
std::string Format(const char* format, ...) HANDCAST_FORMAT_CHECK;

// One figure for scripts/bench.sh: a tab-separated line on standard output,
// flushed at once so that it keeps its place among other output. `verdict` is
// "yes", "NO", or "-" for a figure that is reported without a goal.
void PrintResult(const std::string& subject, const std::string& figure, const std::string& measured,
                 const std::string& goal, const std::string& verdict);

// The value below which `fraction` (0..1) of `values` lie, by nearest rank;
// 0 for no values.
double Percentile(std::vector<double> values, double fraction);
// The middle value, or the mean of the two middle ones; 0 for no values.
double Median(std::vector<double> values);

}  // namespace handcast::bench
