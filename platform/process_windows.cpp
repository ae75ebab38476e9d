// Running a program on Windows: CreateProcessW with a command line quoted as
// the C runtime parses it, output to a file or a pipe.
#include "platform/process.h"

#include <windows.h>

#include <psapi.h>

namespace handcast::platform {

namespace {

// One argument as the C runtime's command-line parser reads it back:
// backslashes are literal except before a quote, where they must be doubled.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::wstring line;
  AppendQuoted(line, program);
  for (const std::wstring& argument : arguments) {
    line += L' ';
    AppendQuoted(line, argument);
  }
  return line;
}

}  // namespace

int RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
               const std::wstring& outputPath) {
  std::wstring line = CommandLine(program, arguments);

  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = ::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return -1;
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input != INVALID_HANDLE_VALUE ? input : nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      ::CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (!started) return -1;

  DWORD code = 0;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  const BOOL known = ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return known ? static_cast<int>(code) : -1;
}

RunningProgram::RunningProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::wstring line = CommandLine(program, arguments);
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  if (!::CreatePipe(&reading, &writing, &inheritable, 0)) return;
  // Only the writing end goes to the child.
  ::SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input != INVALID_HANDLE_VALUE ? input : nullptr;
  startup.hStdOutput = writing;
  startup.hStdError = writing;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      ::CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(writing);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (!started) {
    ::CloseHandle(reading);
    return;
  }
  ::CloseHandle(process.hThread);
  process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  output_ = reinterpret_cast<std::intptr_t>(reading);
  started_ = true;
}

std::size_t RunningProgram::ReadSome(char* buffer, std::size_t size) {
  DWORD count = 0;
  // A broken pipe (every writer gone) is the end of the output.
  if (!::ReadFile(reinterpret_cast<HANDLE>(output_), buffer, static_cast<DWORD>(size), &count, nullptr)) return 0;
  return count;
}

int RunningProgram::Reap(bool kill) {
  const HANDLE process = reinterpret_cast<HANDLE>(process_);
  if (kill) ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const BOOL known = ::GetExitCodeProcess(process, &code);
  PROCESS_MEMORY_COUNTERS counters;
  if (::GetProcessMemoryInfo(process, &counters, sizeof counters)) {
    peakResidentBytes_ = static_cast<std::int64_t>(counters.PeakWorkingSetSize);
  }
  ::CloseHandle(process);
  ::CloseHandle(reinterpret_cast<HANDLE>(output_));
  process_ = -1;
  output_ = -1;
  return known ? static_cast<int>(code) : -1;
}

// A program started without a console of its own shares none with this one,
// so there is no Ctrl-C to send it; ending it would not be an interrupt.
bool RunningProgram::Interrupt() { return false; }

bool RunningProgram::Terminate() { return false; }

}  // namespace handcast::platform
