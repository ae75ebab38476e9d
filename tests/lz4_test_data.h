// The frames the lz4 command-line tool made at build time (tests/lz4.cmake),
// read from bin/lz4_data beside the test executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lz4_test {

// The bytes of bin/lz4_data/<name>; empty when the file cannot be read.
std::vector<uint8_t> ReadDataFile(const std::string& name);

// The JSON payload that the tool's frames were made of.
std::vector<uint8_t> Payload();

// Payload() eight times over (the input of payload-x8-linked-blocks.lz4).
std::vector<uint8_t> PayloadEightTimes();

}  // namespace lz4_test
