// Running another program and waiting for it: how the end-to-end tests drive
// the desk tools as a user would, on both systems (CreateProcessW on Windows,
// posix_spawn elsewhere). Arguments reach the program exactly as given, with
// no shell in between.
//
// Any thread may call RunProgram; it blocks until the program has ended. A
// RunningProgram belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace handcast::platform {

// Runs `program` (a path) with `arguments` (not counting the program itself),
// standard input empty, standard output and standard error both written to
// the file `outputPath` (created, or emptied). Returns the program's exit
// code once it has ended; -1 when it could not be started, or did not exit by
// itself (POSIX: ended by a signal).
int RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments, const std::wstring& outputPath);

// A program that runs while the caller reads its output: standard input
// empty, standard output and standard error both into one pipe, read line by
// line as the program writes (a test waits for a line such as "listening on
// ..." instead of for a time).
class RunningProgram {
 public:
  // Starts the program; Started() tells whether it could be.
  RunningProgram(const std::wstring& program, const std::vector<std::wstring>& arguments);
  // Ends a program that still runs (killed) and waits for it.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool Started() const { return started_; }

  // The next line of output into `line`, without its line end (a Windows
  // "\r\n" as well); false when the output has ended. A last line without a
  // line end still counts.
  bool ReadLine(std::string& line);

  // Reads the rest of the output and waits for the exit: the exit code, or -1
  // when the program could not be started or did not exit by itself.
  int Wait();

  // The most memory the program held resident (its peak working set on
  // Windows), once Wait has returned; -1 when the system cannot tell. Linux
  // counts in it what the caller held resident when it started the program.
  std::int64_t PeakResidentBytes() const { return peakResidentBytes_; }
  // Asks the program to stop as Ctrl-C at its terminal would (SIGINT). False
  // where that cannot be done to a program without a console of its own
  // (Windows), and when the program has already ended.
  bool Interrupt();
  // The same with SIGTERM, as a service manager or kill stops a program.
  // False on Windows, which has no such signal, and when the program has
  // already ended.
  bool Terminate();

 private:
  bool started_ = false;
  bool ended_ = false;
  int exitCode_ = -2;  // -2 until waited for
  std::int64_t peakResidentBytes_ = -1;
  std::intptr_t process_ = -1;  // a pid, or a process HANDLE
  std::intptr_t output_ = -1;   // the pipe's reading end: a descriptor, or a HANDLE
  std::string pending_;         // read, not yet handed out as a line

  // Up to `size` bytes of output into `buffer`, waiting for them: the count,
  // 0 at the end of the output.
  std::size_t ReadSome(char* buffer, std::size_t size);
  // Waits for the exit, kills first when `kill`; the exit code or -1.
  int Reap(bool kill);
};

}  // namespace handcast::platform
