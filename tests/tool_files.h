// File helpers for the suites that run the desk tools as child processes
// (tests/end_to_end_test.cpp, tests/host_simulator_test.cpp,
// tests/flood_test.cpp): where the built programs are, and what they wrote;
// and for the suites that send a fixture file as a datagram. Plain
// functions, for any thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/library.h"

namespace handcast::testing {

// `fileName` in the folder of the test executable, where the build puts the
// tools, the plug-in and the files the tests make.
inline std::wstring InBinaryFolder(const std::string& fileName) {
  static const int anchor = 0;
  return platform::JoinPath(platform::ModuleFolder(&anchor), platform::FromUtf8(fileName));
}

// The file's bytes as they are; empty when it cannot be read.
inline std::string ReadFile(const std::wstring& path) {
  std::ifstream file(platform::ToUtf8(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline std::string ReadFile(const std::string& utf8Path) { return ReadFile(platform::FromUtf8(utf8Path)); }

// The file's bytes as a datagram to send; empty when it cannot be read.
inline std::vector<std::uint8_t> ReadBytes(const std::wstring& path) {
  const std::string bytes = ReadFile(path);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The file's text with Windows line ends made plain.
inline std::string ReadText(const std::wstring& path) {
  const std::string text = ReadFile(path);
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

// The parts of `text` between separators; one part more than there are
// separators (so a text ending in one ends in an empty part).
inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

}  // namespace handcast::testing
