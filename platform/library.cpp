/*
 * Wraps the system's dynamic loader, module paths and environment behind wide strings, with a
 * Windows and a POSIX branch inside most functions. A handle from LoadLibraryFile goes to
 * GetLibraryFunction for lookups and to FreeLibraryFile at the end; a failed load leaves its
 * reason in a per-thread string that LastLibraryError returns. On POSIX, text passes through
 * ToUtf8 on its way to the system and FromUtf8 on its way back. ModuleFolder and PinModule instead
 * start from an address and ask the system which module holds it.
 */
#include "platform/library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cwchar>
#include <vector>

namespace handcast::platform {

namespace {
// Written only when a load fails; a later successful load leaves the old text in place, so read it
// only after a null handle.
thread_local std::string lastError;
}

// Encodes each code point in one to four bytes, the lead byte carrying the top bits and each
// following byte six more: U+20AC becomes E2 82 AC.
std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    // wchar_t is UTF-16 on Windows: join surrogate pairs.
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = U+1F600. The extra step of i skips the low half just consumed.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes by the lead byte, which tells how many bytes follow. A byte that can't start a sequence
// becomes U+FFFD and uses up one byte, so decoding goes on at the next.
std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::uint32_t c = 0xFFFD;
    size_t extra = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xC0) == 0x80) {
      c = 0xFFFD;  // a stray continuation byte
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07;
      extra = 3;
    }
    // Keeps the loop below from reading past the end. The bytes E2 82 alone need index 2 of a
    // two-byte string, so they give a single U+FFFD and decoding stops.
    if (i + extra >= text.size()) {  // a sequence cut short at the end
      out += static_cast<wchar_t>(0xFFFD);
      break;
    }
    for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += extra + 1;
    // The reverse of the joining in ToUtf8: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
    // give D83D and lower ten DE00. Where wchar_t is wider, the code point is stored whole.
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

LibraryHandle LoadLibraryFile(const std::wstring& path) {
#ifdef _WIN32
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (module == nullptr) lastError = "LoadLibraryW failed with error " + std::to_string(::GetLastError());
  return reinterpret_cast<LibraryHandle>(module);
#else
  // RTLD_NOW resolves undefined functions during the load, so a missing one fails here rather than
  // at its first call. RTLD_LOCAL keeps the library's symbols from resolving references in
  // libraries loaded later.
  void* handle = ::dlopen(ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror also clears it, so it is called once and the text is copied.
    const char* reason = ::dlerror();
    lastError = reason != nullptr ? reason : "dlopen failed";
  }
  return handle;
#endif
}

void* GetLibraryFunction(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
  return ::dlsym(library, name);
#endif
}

void FreeLibraryFile(LibraryHandle library) {
  if (library == nullptr) return;
#ifdef _WIN32
  ::FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
  ::dlclose(library);
#endif
}

std::string LastLibraryError() { return lastError; }

std::wstring SharedLibraryFileName(const std::wstring& stem) {
#ifdef _WIN32
  return stem + L".dll";
#else
  return stem + L".so";
#endif
}

std::wstring NativePath(const std::wstring& slashPath) {
  std::wstring path = slashPath;
#ifdef _WIN32
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
#endif
  return path;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
#ifdef _WIN32
  const wchar_t separator = L'\\';
  // Windows takes both slashes, so a folder ending in either gets no second separator.
  const bool endsWithSeparator = folder.back() == L'\\' || folder.back() == L'/';
#else
  const wchar_t separator = L'/';
  const bool endsWithSeparator = folder.back() == L'/';
#endif
  return endsWithSeparator ? folder + name : folder + separator + name;
}

std::wstring ModuleFolder(const void* addressInModule) {
  std::wstring path;
#ifdef _WIN32
  HMODULE module = nullptr;
  // The address is passed in place of a name, as the first flag says. The second leaves the
  // reference count alone, so no FreeLibrary has to match this call.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(addressInModule), &module)) {
    return std::wstring();
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::wstring();
    // A path that doesn't fit is cut and reported as the full buffer size, so only a smaller
    // length proves it complete. The buffer doubles from 260 until the path fits; after a failed
    // try with 33280 characters the function gives up and returns an empty string.
    if (length < buffer.size()) {
      path.assign(buffer.data(), length);
      break;
    }
    if (buffer.size() > 32768) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
  size_t cut = path.find_last_of(L"\\/");
#else
  Dl_info info;
  if (::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) return std::wstring();
  path = FromUtf8(info.dli_fname);
  if (path.find(L'/') == std::wstring::npos) {
    // The main program is named as it was started; found through PATH that
    // is a bare name, so ask the system where the executable is.
    char executable[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0) return std::wstring();
    path = FromUtf8(std::string(executable, static_cast<size_t>(length)));
  }
  size_t cut = path.find_last_of(L'/');
#endif
  // Cuts before the last separator: /opt/app/x.so gives /opt/app.
  if (cut == std::wstring::npos) return std::wstring();
  return path.substr(0, cut);
}

// The pin can't be undone, so use it for code that must stay mapped, such as callbacks the system
// may still run. Pinning again is harmless.
bool PinModule(const void* addressInModule) {
#ifdef _WIN32
  HMODULE module = nullptr;
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(addressInModule), &module) != 0;
#else
  Dl_info info;
  if (::dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) return false;
  // RTLD_NODELETE on an already loaded object marks it as never unloaded; the
  // extra reference this takes is never given back, on purpose.
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

std::wstring EnvironmentValue(const char* name) {
#ifdef _WIN32
  std::wstring wideName = FromUtf8(name);
  // With no buffer the call returns the size including the terminating null, while the second
  // returns the length without it: 4, then 3 for a value of abc. A second result not below the
  // first means the variable grew in between, and the value is treated as unset.
  DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (length == 0) return std::wstring();
  std::vector<wchar_t> buffer(length);
  DWORD written = ::GetEnvironmentVariableW(wideName.c_str(), buffer.data(), length);
  if (written == 0 || written >= length) return std::wstring();
  return std::wstring(buffer.data(), written);
#else
  const char* value = std::getenv(name);
  return value != nullptr ? FromUtf8(value) : std::wstring();
#endif
}

bool SetEnvironmentValue(const char* name, const std::wstring& value) {
#ifdef _WIN32
  // A null value makes Windows delete the variable.
  return ::SetEnvironmentVariableW(FromUtf8(name).c_str(), value.empty() ? nullptr : value.c_str()) != 0;
#else
  if (value.empty()) return ::unsetenv(name) == 0;
  // The final 1 replaces a value that is already set; with 0 setenv would keep the old one and
  // still report success.
  return ::setenv(name, ToUtf8(value).c_str(), 1) == 0;
#endif
}

}  // namespace handcast::platform
