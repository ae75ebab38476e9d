/*
 * Finds the data folder from the module's own location, not the working directory, and reads the
 * file again on each call.
 */
#include "lz4_test_data.h"

#include <fstream>
#include <iterator>

#include "platform/library.h"

namespace lz4_test {

namespace {
// Only its address is used, to tell ModuleFolder which module is meant.
const char moduleMarker = 0;
}  // namespace

std::vector<uint8_t> ReadDataFile(const std::string& name) {
  namespace platform = handcast::platform;
  const std::wstring folder = platform::JoinPath(platform::ModuleFolder(&moduleMarker), L"lz4_data");
  const std::wstring path = platform::JoinPath(folder, platform::FromUtf8(name));
  std::ifstream file(platform::ToUtf8(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Payload() { return ReadDataFile("payload.json"); }

std::vector<uint8_t> PayloadEightTimes() {
  const std::vector<uint8_t> once = Payload();
  std::vector<uint8_t> eight;
  // A missing payload.json gives eight empty copies, so the result is still empty and callers can
  // test for that.
  for (int i = 0; i < 8; ++i) eight.insert(eight.end(), once.begin(), once.end());
  return eight;
}

}  // namespace lz4_test
