// Sending this process's standard error stream to a file for a while, for
// the flood test: the code under test writes one line there for every
// datagram it refuses, hundreds of thousands in a flood, which would swamp
// the test log. Everything written to the C runtime's standard error moves
// (C stdio, C++ streams, sanitizer reports), from every module of the
// process that shares it.
//
// One redirection at a time, made and undone on one thread.
#pragma once

#include <string>

namespace handcast::platform {

class StandardErrorToFile {
 public:
  // Redirects standard error into `path` (created, or emptied). When that is
  // not possible, standard error stays as it was and Active() is false.
  explicit StandardErrorToFile(const std::wstring& path);
  // Puts standard error back.
  ~StandardErrorToFile();

  StandardErrorToFile(const StandardErrorToFile&) = delete;
  StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

  bool Active() const { return saved >= 0; }

 private:
  int saved = -1;  // the original stream's descriptor, duplicated
};

}  // namespace handcast::platform
