// Running a program on POSIX systems: posix_spawn, output to a file.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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

}  // namespace handcast::platform
