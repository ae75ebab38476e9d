// RunningProgram's reading of lines, which reads the same on every system.
#include "platform/process.h"

namespace handcast::platform {

bool RunningProgram::ReadLine(std::string& line) {
  char buffer[4096];
  while (true) {
    // Buffered lines go out before any new read: "a\nb\n" from one read serves two calls.
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line.assign(pending_, 0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    // Once the end is seen the pipe is not read again, since Reap closes it.
    const std::size_t count = ended_ ? 0 : ReadSome(buffer, sizeof buffer);
    if (count == 0) {
      ended_ = true;
      if (pending_.empty()) return false;
      line.swap(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    pending_.append(buffer, count);
  }
}

int RunningProgram::Wait() {
  std::string ignored;
  while (ReadLine(ignored)) {
  }
  // Reading to the end first keeps the program from blocking on a full pipe while Reap waits.
  if (exitCode_ == -2) exitCode_ = started_ ? Reap(false) : -1;
  return exitCode_;
}

RunningProgram::~RunningProgram() {
  // Unread output is dropped here: Reap kills first, then closes the pipe.
  if (started_ && exitCode_ == -2) exitCode_ = Reap(true);
}

}  // namespace handcast::platform
