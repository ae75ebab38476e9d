// Swaps the C runtime's descriptor 2 (dup/dup2; _dup/_dup2 on Windows, whose
// C runtime DLL every module of the process shares).
#include "platform/standard_error.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <iostream>

#include "platform/library.h"

namespace handcast::platform {

namespace {

constexpr int kStandardError = 2;

#ifdef _WIN32
int Duplicate(int fd) { return _dup(fd); }
int DuplicateOnto(int fd, int target) { return _dup2(fd, target); }
int CloseDescriptor(int fd) { return _close(fd); }
int OpenForWriting(const std::wstring& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#else
int Duplicate(int fd) { return dup(fd); }
int DuplicateOnto(int fd, int target) { return dup2(fd, target); }
int CloseDescriptor(int fd) { return close(fd); }
int OpenForWriting(const std::wstring& path) {
  // Close-on-exec stays with this descriptor alone: the copy dup2 makes on descriptor 2 does not
  // carry it, so a program started meanwhile still inherits the redirected stream.
  return open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
#endif

// Run before each swap of descriptor 2, so that text still buffered goes where the stream pointed
// when it was written.
void FlushStandardError() {
  std::cerr.flush();
  std::fflush(stderr);
}

}  // namespace

StandardErrorToFile::StandardErrorToFile(const std::wstring& path) {
  const int file = OpenForWriting(path);
  if (file < 0) return;
  FlushStandardError();
  // `saved` is also the flag behind Active(): it stays -1 if the duplicate fails, and then
  // descriptor 2 is not touched.
  saved = Duplicate(kStandardError);
  if (saved >= 0 && DuplicateOnto(file, kStandardError) < 0) {
    CloseDescriptor(saved);
    saved = -1;
  }
  // After a successful swap descriptor 2 keeps the file open by itself.
  CloseDescriptor(file);
}

StandardErrorToFile::~StandardErrorToFile() {
  if (saved < 0) return;
  FlushStandardError();
  DuplicateOnto(saved, kStandardError);
  CloseDescriptor(saved);
}

}  // namespace handcast::platform
