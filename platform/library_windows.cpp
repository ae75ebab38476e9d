// Library loading on Windows (LoadLibraryW, GetProcAddress, FreeLibrary), the
// module's own file, paths with '\' and the wide environment.
#include "platform/library.h"

#include <windows.h>

#include <string>
#include <vector>

namespace handcast::platform {

namespace {
// Turns Win32 results into opaque handles, wide strings and null or empty values, so callers see
// no error codes. A handle from LoadLibraryFile serves GetLibraryFunction until FreeLibraryFile
// gives it back. A failed load leaves its text in this per-thread string, which LastLibraryError
// returns and a later success does not clear. ModuleFolder and PinModule start from an address
// inside a module instead, with no handle to release.
thread_local std::string lastError;
}

LibraryHandle LoadLibraryFile(const std::wstring& path) {
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (module == nullptr) lastError = "LoadLibraryW failed with error " + std::to_string(::GetLastError());
  return reinterpret_cast<LibraryHandle>(module);
}

void* GetLibraryFunction(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void FreeLibraryFile(LibraryHandle library) {
  if (library == nullptr) return;
  ::FreeLibrary(reinterpret_cast<HMODULE>(library));
}

std::string LastLibraryError() { return lastError; }

std::wstring SharedLibraryFileName(const std::wstring& stem) { return stem + L".dll"; }

std::wstring NativePath(const std::wstring& slashPath) {
  std::wstring path = slashPath;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  const wchar_t separator = L'\\';
  // Either separator counts, since a folder may not have passed through NativePath: "C:/a/" and
  // "b" give "C:/a/b".
  const bool endsWithSeparator = folder.back() == L'\\' || folder.back() == L'/';
  return endsWithSeparator ? folder + name : folder + separator + name;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test alone would accept a missing
  // path.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring ModuleFolder(const void* addressInModule) {
  std::wstring path;
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(addressInModule), &module)) {
    return std::wstring();
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  // A path that does not fit is cut and the buffer's size returned, so only a smaller length
  // proves it complete. The buffer doubles from 260 characters to at most 33280 before the loop
  // gives up.
  for (;;) {
    DWORD length = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::wstring();
    if (length < buffer.size()) {
      path.assign(buffer.data(), length);
      break;
    }
    if (buffer.size() > 32768) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
  size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::wstring();
  return path.substr(0, cut);
}

bool PinModule(const void* addressInModule) {
  HMODULE module = nullptr;
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(addressInModule), &module) != 0;
}

std::wstring EnvironmentValue(const char* name) {
  std::wstring wideName = FromUtf8(name);
  // This first call counts the terminator, the second does not: "abc" gives 4, then 3. A second
  // result of 4 or more means the value grew in between, and the answer is empty.
  DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (length == 0) return std::wstring();
  std::vector<wchar_t> buffer(length);
  DWORD written = ::GetEnvironmentVariableW(wideName.c_str(), buffer.data(), length);
  if (written == 0 || written >= length) return std::wstring();
  return std::wstring(buffer.data(), written);
}

bool SetEnvironmentValue(const char* name, const std::wstring& value) {
  // Changes the process environment that GetEnvironmentVariableW reads, not a C runtime's own
  // copy.
  return ::SetEnvironmentVariableW(FromUtf8(name).c_str(), value.empty() ? nullptr : value.c_str()) != 0;
}

}  // namespace handcast::platform
