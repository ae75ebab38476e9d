// Library loading on POSIX systems (dlopen, dlsym, dlclose), the module's
// own file through dladdr, paths with '/' and the environment in UTF-8.
#include "platform/library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace handcast::platform {

namespace {
thread_local std::string lastError;
}

LibraryHandle LoadLibraryFile(const std::wstring& path) {
  void* handle = ::dlopen(ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    lastError = reason != nullptr ? reason : "dlopen failed";
  }
  return handle;
}

void* GetLibraryFunction(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

void FreeLibraryFile(LibraryHandle library) {
  if (library == nullptr) return;
  ::dlclose(library);
}

std::string LastLibraryError() { return lastError; }

std::wstring SharedLibraryFileName(const std::wstring& stem) { return stem + L".so"; }

std::wstring NativePath(const std::wstring& slashPath) { return slashPath; }

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  const wchar_t separator = L'/';
  const bool endsWithSeparator = folder.back() == L'/';
  return endsWithSeparator ? folder + name : folder + separator + name;
}

bool IsFolder(const std::wstring& path) {
  struct stat status;
  return ::stat(ToUtf8(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::wstring ModuleFolder(const void* addressInModule) {
  std::wstring path;
  Dl_info info;
  if (::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) return std::wstring();
  path = FromUtf8(info.dli_fname);
  if (path.find(L'/') == std::wstring::npos) {
    // The main program is named as it was started; found through PATH that
    // is a bare name, so ask the system where the executable is.
    char executable[4096];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0) return std::wstring();
    path = FromUtf8(std::string(executable, static_cast<size_t>(length)));
  }
  size_t cut = path.find_last_of(L'/');
  if (cut == std::wstring::npos) return std::wstring();
  return path.substr(0, cut);
}

bool PinModule(const void* addressInModule) {
  Dl_info info;
  if (::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) return false;
  // RTLD_NODELETE on an already loaded object marks it as never unloaded; the
  // extra reference this takes is never given back, on purpose.
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

std::wstring EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? FromUtf8(value) : std::wstring();
}

bool SetEnvironmentValue(const char* name, const std::wstring& value) {
  if (value.empty()) return ::unsetenv(name) == 0;
  return ::setenv(name, ToUtf8(value).c_str(), 1) == 0;
}

}  // namespace handcast::platform
