// The search keeps its state in three file-local values, as the class has no
// object; see the header for the candidates and the thread contract.
//
// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.
#include "stream/lz4_decompressor.h"

#include <optional>
#include <utility>

#include "platform/library.h"

namespace {

namespace platform = handcast::platform;

using SizeFunction = int32_t (*)(const uint8_t* source, int32_t sourceLength);
using DecompressFunction = int32_t (*)(const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                                       int32_t destinationSize);
using SizeWithinFunction = int32_t (*)(const uint8_t* source, int32_t sourceLength, int32_t limit);

// Process-wide, used by one thread at a time (see the header).
platform::LibraryHandle library = nullptr;
// This pointer and the next lead into the loaded library, so they are valid only while its handle
// is held and are cleared together with it.
SizeFunction sizeFunction = nullptr;
DecompressFunction decompressFunction = nullptr;
// Optional: set when the library offers it (ours does), else the size
// function stands in.
SizeWithinFunction sizeWithinFunction = nullptr;
// Empty means no failed search is on record, so the next EnsureLoaded without a library searches
// at once.
std::optional<LZ4Decompressor::Clock::time_point> lastFailedSearch;
// Set by tests only; empty means the default candidates.
std::vector<std::wstring> candidatesForTesting;
LZ4Decompressor::ClockFunction currentTime = &LZ4Decompressor::Clock::now;

// An address inside the module this file is linked into: the plug-in library.
const char moduleMarker = 0;

std::vector<std::wstring> DefaultCandidates() {
  const std::wstring name = platform::SharedLibraryFileName(L"lz4");
  std::vector<std::wstring> candidates = {
      name,
      platform::NativePath(L"./" + name),
      platform::NativePath(L"x64/Debug/" + name),
  };
  const std::wstring projectFolder = platform::EnvironmentValue("HANDCAST_DEV_PROJECT_DIR");
  if (!projectFolder.empty()) {
    candidates.push_back(platform::JoinPath(
        projectFolder, platform::NativePath(L"Assets/External/Rokoko/Scripts/Plugins/LZ4/x86_64/" + name)));
  }
  const std::wstring moduleFolder = platform::ModuleFolder(&moduleMarker);
  if (!moduleFolder.empty()) candidates.push_back(platform::JoinPath(moduleFolder, name));
  return candidates;
}

// The function pointers are cleared along with the handle because they would otherwise point into
// released code. ResetForTesting can call this before anything was loaded, with a null handle.
void Unload() {
  platform::FreeLibraryFile(library);
  library = nullptr;
  sizeFunction = nullptr;
  decompressFunction = nullptr;
  sizeWithinFunction = nullptr;
}

// FIXED: stream. The two names that Rokoko's lz4.dll and ours both export.
bool Search() {
  for (const std::wstring& candidate : LZ4Decompressor::Candidates()) {
    library = platform::LoadLibraryFile(candidate);
    if (library == nullptr) continue;
    sizeFunction = reinterpret_cast<SizeFunction>(platform::GetLibraryFunction(library, "Unity_LZ4_uncompressSize"));
    decompressFunction =
        reinterpret_cast<DecompressFunction>(platform::GetLibraryFunction(library, "Unity_LZ4_decompress"));
    if (sizeFunction != nullptr && decompressFunction != nullptr) {
      sizeWithinFunction = reinterpret_cast<SizeWithinFunction>(
          platform::GetLibraryFunction(library, "Handcast_LZ4_uncompressSizeWithin"));
      return true;
    }
    // A candidate lacking a required function is released before the next load overwrites its
    // handle, which would otherwise leak.
    Unload();
  }
  return false;
}

}  // namespace

bool LZ4Decompressor::EnsureLoaded() {
  if (library != nullptr) return sizeFunction != nullptr && decompressFunction != nullptr;
  const Clock::time_point now = currentTime();
  // With a failure recorded at 5000 ms, a call at 5999 ms returns here and one at 6000 ms searches
  // again.
  if (lastFailedSearch && now - *lastFailedSearch < kRetryInterval) return false;
  bool found = false;
  try {
    found = Search();
  } catch (...) {
    // An exception can leave a handle without both functions. Releasing it keeps the first check
    // above from taking it for a finished load, and the attempt then counts as a failed search.
    Unload();
  }
  if (found) {
    lastFailedSearch.reset();
    return true;
  }
  // The time was read before the search, so a search lasting 300 ms leaves 700 ms of waiting.
  lastFailedSearch = now;
  return false;
}

std::vector<uint8_t> LZ4Decompressor::Decompress(const uint8_t* data, int32_t length) {
  std::vector<uint8_t> output;
  if (!Decompress(data, length, output)) return {};
  return output;
}

bool LZ4Decompressor::Decompress(const uint8_t* data, int32_t length, std::vector<uint8_t>& output) {
  // Both a refused payload and a too long one become false here.
  return DecompressWithin(data, length, kMaxDecompressedSize, output) == Outcome::kDecompressed;
}

LZ4Decompressor::Outcome LZ4Decompressor::DecompressWithin(const uint8_t* data, int32_t length, int32_t maxSize,
                                                           std::vector<uint8_t>& output) {
  // Clearing comes before every check, so each early return leaves the output empty while its
  // capacity survives for the next datagram.
  output.clear();
  if (data == nullptr || length <= 0) return Outcome::kNotDecompressed;
  try {
    if (!EnsureLoaded()) return Outcome::kNotDecompressed;
    // Counting a frame without a declared size stops at the caller's limit
    // where the library can, and at kMaxDecompressedSize otherwise.
    const int32_t limit = maxSize < kMaxDecompressedSize ? maxSize : kMaxDecompressedSize;
    const int32_t size =
        sizeWithinFunction != nullptr ? sizeWithinFunction(data, length, limit) : sizeFunction(data, length);
    if (size <= 0) return Outcome::kNotDecompressed;
    // The size function takes no limit, so the result is checked against both bounds. With maxSize
    // 1000, a reported 1001 ends here before the output grows.
    if (size > maxSize || size > kMaxDecompressedSize) return Outcome::kTooLong;
    output.resize(static_cast<size_t>(size));
    // Zero means success. On any other result the buffer may be partly written, so it is emptied.
    if (decompressFunction(data, length, output.data(), size) != 0) {
      output.clear();
      return Outcome::kNotDecompressed;
    }
    return Outcome::kDecompressed;
  } catch (...) {
    // A failed allocation in the resize also ends here, as an ordinary refusal.
    output.clear();
    return Outcome::kNotDecompressed;
  }
}

std::vector<std::wstring> LZ4Decompressor::Candidates() {
  return candidatesForTesting.empty() ? DefaultCandidates() : candidatesForTesting;
}

bool LZ4Decompressor::CountsWithinALimit() { return IsLoaded() && sizeWithinFunction != nullptr; }

bool LZ4Decompressor::IsLoaded() {
  return library != nullptr && sizeFunction != nullptr && decompressFunction != nullptr;
}

std::string LZ4Decompressor::CandidatesText() {
  std::string text;
  for (const std::wstring& candidate : Candidates()) {
    if (!text.empty()) text += ", ";
    text += platform::ToUtf8(candidate);
  }
  return text;
}

void LZ4Decompressor::ResetForTesting() {
  Unload();
  lastFailedSearch.reset();
  candidatesForTesting.clear();
  currentTime = &Clock::now;
}

// The list matters only at the next search: a loaded library or a recent failure keeps
// EnsureLoaded from reading it until ResetForTesting. An empty list selects the defaults, not "no
// candidates".
void LZ4Decompressor::SetCandidatesForTesting(std::vector<std::wstring> candidates) {
  candidatesForTesting = std::move(candidates);
}

// EnsureLoaded calls the pointer unchecked, so it must not be null. A clock set back before the
// last failure counts as within the retry interval.
void LZ4Decompressor::SetClockForTesting(ClockFunction testClock) { currentTime = testClock; }
