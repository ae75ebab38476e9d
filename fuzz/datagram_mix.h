// What anybody on the network may send to the plug-in's port: valid
// live-stream frames (plain, LZ4, LZ4 behind a 7-byte prefix; 1 to 10 actors)
// and the hostile rest (truncated and corrupt JSON, random bytes, empty and
// oversized datagrams, LZ4 frames that claim huge sizes or expand past the
// plug-in's limit, too many actors, deep nesting). The fuzzers' seed corpora
// and the flood test draw from the same kinds, built with the synthetic scene
// of tools/scene and with liblz4.
//
// Thread contract: pure functions of their arguments (the random engine
// included); safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace handcast::mix {

// The longest datagram the plug-in's receiver delivers, and the longest an
// IPv4 UDP datagram can be.
constexpr std::size_t kLargestDelivered = 65000;
constexpr std::size_t kLargestUdp = 65507;

// Valid frames carry at most this many actors.
constexpr int kMaxValidActors = 10;

enum class Kind {
  kValidPlain,
  kValidLz4,
  kValidPrefixedLz4,
  kShort,          // 1 to 9 bytes
  kTruncatedJson,  // a valid frame cut short
  kCorruptJson,    // a valid frame with bytes overwritten
  kRandomBytes,    // 10 to 2000 random bytes, never '{' or the LZ4 magic first
  kPrefixedPlain,  // 7 bytes, then plain JSON
  kLz4HugeClaim,   // a well-formed LZ4 frame header claiming a huge size
  kLz4Bomb,        // an LZ4 frame without a declared size that expands past 10 MiB
  kLz4Garbage,     // the LZ4 magic, then random bytes
  kLz4NotJson,     // a valid LZ4 frame of text that is not JSON
  kTooManyActors,  // a JSON frame with more actors than the decoder takes
  kDeepNesting,    // a JSON frame nested thousands of levels deep
  kOversized,      // longer than the receiver's buffer
  kEmpty,          // no bytes at all
};

constexpr Kind kAllKinds[] = {
    Kind::kValidPlain,    Kind::kValidLz4,    Kind::kValidPrefixedLz4, Kind::kShort,
    Kind::kTruncatedJson, Kind::kCorruptJson, Kind::kRandomBytes,      Kind::kPrefixedPlain,
    Kind::kLz4HugeClaim,  Kind::kLz4Bomb,     Kind::kLz4Garbage,       Kind::kLz4NotJson,
    Kind::kTooManyActors, Kind::kDeepNesting, Kind::kOversized,        Kind::kEmpty,
};

// A short lower-case name ("lz4-huge-claim"), for file names and reports.
const char* KindName(Kind kind);

struct Datagram {
  Kind kind = Kind::kEmpty;
  std::vector<std::uint8_t> bytes;
  // Valid kinds: the actors the frame names. 0 otherwise.
  int actors = 0;
  // The plug-in answers this datagram with exactly one "[Handcast] Invalid
  // JSON data" line (its payload is short or does not start with '{').
  bool logsInvalidData = false;
  // The receiver never delivers it (empty, or longer than its buffer).
  bool dropped = false;
};

// A live-stream frame of the synthetic scene with `actors` actors at frame
// `index`: full bodies when `handsOnly` is false, else only the joints the
// plug-in reads (both hands and every finger joint), which keeps 10 actors
// within one datagram.
std::string SceneJson(int actors, std::int64_t index, bool handsOnly);

// A valid frame of `actors` actors (1 to kMaxValidActors) at frame `index`,
// plain or as an LZ4 frame, optionally behind a 7-byte prefix: full bodies
// when they fit one datagram, hands only otherwise. `json` receives the
// document.
std::vector<std::uint8_t> ValidDatagram(int actors, std::int64_t index, bool lz4, bool prefixed,
                                        std::string* json = nullptr);

// An LZ4 frame whose header (checksum included) declares `claimedSize` bytes
// of content while its one block holds `content`.
std::vector<std::uint8_t> Lz4FrameClaimingSize(std::uint64_t claimedSize, const std::string& content);

// An LZ4 frame without a declared content size of `size` bytes of one
// repeated character (compresses about 250 to 1).
std::vector<std::uint8_t> Lz4FrameOfRepeatedBytes(std::size_t size);

// One datagram of `kind`, its details drawn from `random`.
Datagram MakeDatagram(Kind kind, std::mt19937& random);

}  // namespace handcast::mix
