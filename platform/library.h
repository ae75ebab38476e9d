// Loading shared libraries at run time: LoadLibraryW, GetProcAddress and
// FreeLibrary on Windows; dlopen, dlsym and dlclose elsewhere.
//
// Paths are wide strings, as LoadLibraryW takes them; on POSIX they are
// converted to UTF-8. Any thread may call these; the system serialises them.
#pragma once

#include <string>

#include "util/wide_text.h"

namespace handcast::platform {

using LibraryHandle = void*;

// The loaded library, or null when it cannot be loaded. A plain file name
// ("lz4.dll") goes through the system's library search; a name with a
// separator is taken as a path (relative to the working directory).
LibraryHandle LoadLibraryFile(const std::wstring& path);

// The address of an exported function, or null when the library lacks it.
void* GetLibraryFunction(LibraryHandle library, const char* name);

void FreeLibraryFile(LibraryHandle library);

// Text of the reason the last LoadLibraryFile failed on this thread (for
// diagnostics only).
std::string LastLibraryError();

// File name of a shared library on this system: L"lz4" becomes L"lz4.dll" on
// Windows and L"lz4.so" elsewhere (no "lib" prefix: the name is ours).
std::wstring SharedLibraryFileName(const std::wstring& stem);

// A relative path written with '/' in the system's own form ('\' on Windows).
std::wstring NativePath(const std::wstring& slashPath);

// `folder` and `name` joined with the system's separator. An empty folder
// gives `name`.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// Whether `path` names a folder (an existing directory, not a file).
bool IsFolder(const std::wstring& path);

// The folder of the module (DLL, shared object or executable) that contains
// `addressInModule`, without a trailing separator; empty when unknown.
std::wstring ModuleFolder(const void* addressInModule);

// Keeps the module that contains `addressInModule` loaded until the process
// ends: later unload requests leave its code mapped. False when the system
// refused.
bool PinModule(const void* addressInModule);

// The value of an environment variable, empty when unset.
std::wstring EnvironmentValue(const char* name);

// Sets an environment variable of this process (an empty value removes it),
// as EnvironmentValue reads it in every module. False when refused.
bool SetEnvironmentValue(const char* name, const std::wstring& value);

// The conversions between these wide paths and UTF-8 (util/wide_text.h),
// named here beside the paths they convert.
using handcast::FromUtf8;
using handcast::ToUtf8;

}  // namespace handcast::platform
