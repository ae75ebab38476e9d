// Running a program on POSIX systems: posix_spawn, output to a file or a
// pipe.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/library.h"

extern char** environ;

namespace handcast::platform {

int RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
               const std::wstring& outputPath) {
  std::vector<std::string> texts;
  texts.push_back(ToUtf8(program));
  for (const std::wstring& argument : arguments) texts.push_back(ToUtf8(argument));
  std::vector<char*> argv;
  // The pointers lead into the strings of texts, so texts must be complete before this loop and
  // stay unchanged until the spawn; growing it could move them.
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  const std::string output = ToUtf8(outputPath);

  // The child carries out these actions in order. Output is opened as descriptor 1 before it is
  // duplicated to 2, so both streams share one file position and do not overwrite each other.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  // posix_spawn returns the error number itself and takes argv[0] as a path, without searching
  // PATH.
  const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunningProgram::RunningProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::vector<std::string> texts;
  texts.push_back(ToUtf8(program));
  for (const std::wstring& argument : arguments) texts.push_back(ToUtf8(argument));
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);

  // Close-on-exec, so that no other child inherits the pipe and keeps its
  // writing end open after this program has ended.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  pid_t child = 0;
  const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (failed != 0) {
    ::close(ends[0]);
    return;
  }
  process_ = child;
  output_ = ends[0];
  started_ = true;
}

std::size_t RunningProgram::ReadSome(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t count = ::read(static_cast<int>(output_), buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return 0;
  }
}

int RunningProgram::Reap(bool kill) {
  if (kill) ::kill(static_cast<pid_t>(process_), SIGKILL);
  int status = 0;
  int result = 0;
  rusage usage{};
  while ((result = ::wait4(static_cast<pid_t>(process_), &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  // Kilobytes on Linux, which counts in it what this process held resident
  // when it started the program (the child shares that memory until exec).
  if (result > 0) peakResidentBytes_ = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
  ::close(static_cast<int>(output_));
  output_ = -1;
  if (result < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunningProgram::Interrupt() {
  // Never with a pid of -1: kill(-1, ...) signals every process this user
  // may signal.
  if (!started_ || exitCode_ != -2 || process_ <= 0) return false;
  return ::kill(static_cast<pid_t>(process_), SIGINT) == 0;
}

bool RunningProgram::Terminate() {
  if (!started_ || exitCode_ != -2 || process_ <= 0) return false;
  return ::kill(static_cast<pid_t>(process_), SIGTERM) == 0;
}

}  // namespace handcast::platform
