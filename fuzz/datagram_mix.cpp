// The datagram kinds of fuzz/datagram_mix.h. Corruption never writes the
// characters that open or separate JSON values ({ } [ ] ,), so a corrupt
// frame that still parses cannot name more actors than the frame it came
// from: whatever gets through has the valid frames' devices, no others.
#include "fuzz/datagram_mix.h"

#include <lz4frame.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"

namespace handcast::mix {

namespace {

// ValidDatagram subtracts this length from the room for a payload and Prefixed fills exactly as
// many bytes, so both must use the same constant.
constexpr std::size_t kPrefixLength = 7;
constexpr std::uint8_t kLz4Magic[4] = {0x04, 0x22, 0x4D, 0x18};
// The plug-in refuses decompressed payloads above this size.
constexpr std::uint64_t kDecompressedLimit = 10485760;

// Both bounds are inclusive and low must not exceed high, so callers that index with the result
// pass the count minus one.
int Uniform(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// Drawn as an int because the standard distribution is not defined for 8-bit types; every value
// from 0 to 255 is equally likely.
std::uint8_t RandomByte(std::mt19937& random) { return static_cast<std::uint8_t>(Uniform(random, 0, 255)); }

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Shifting instead of copying memory gives the same order on every host, as the LZ4 frame format
// wants: 0x80000026 goes out as 26 00 00 80.
void AppendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendNumber(std::string& out, double value) {
  char buffer[64];
  // Without a format argument, to_chars writes the shortest text that reads back as the same
  // double, whatever the locale. That text is far shorter than 64 characters, so the error code is
  // not looked at. The value must be finite, since JSON has no spelling for infinity or NaN.
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Hands and fingers: the joints the plug-in reads, with the scene's values.
void AppendHandsOnlyActor(std::string& out, const scene::SceneActor& actor) {
  out += "{\"name\":\"";
  out += actor.name;  // the scene's default names need no escaping
  out += "\",\"body\":{";
  // The loop skips slots, so the slot number cannot tell whether a comma is due; this flag does.
  bool first = true;
  for (int slot = 0; slot < scene::kJointCount; ++slot) {
    const bool hand = slot == scene::kLeftHandSlot || slot == scene::kRightHandSlot;
    // Finger slots come after all body slots, so everything below the first finger slot is dropped
    // except the two hands.
    if (!hand && slot < scene::FingerSlot(0, 0, 0)) continue;
    const scene::SceneJoint& joint = actor.joints[static_cast<std::size_t>(slot)];
    if (!first) out += ',';
    first = false;
    out += '"';
    out += scene::kJointNames[static_cast<std::size_t>(slot)];
    out += "\":{\"rotation\":{\"x\":";
    AppendNumber(out, joint.rotation.x);
    out += ",\"y\":";
    AppendNumber(out, joint.rotation.y);
    out += ",\"z\":";
    AppendNumber(out, joint.rotation.z);
    out += ",\"w\":";
    AppendNumber(out, joint.rotation.w);
    out += "}}";
  }
  out += "}}";
}

// The result is one zero byte, six random bytes and then the payload unchanged.
std::vector<std::uint8_t> Prefixed(std::vector<std::uint8_t> bytes, std::mt19937& random) {
  std::vector<std::uint8_t> out;
  out.reserve(kPrefixLength + bytes.size());
  // The prefix must not itself start an LZ4 frame or a JSON object.
  out.push_back(0);
  while (out.size() < kPrefixLength) out.push_back(RandomByte(random));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::string ValidJsonForCorruption(std::mt19937& random) {
  return SceneJson(Uniform(random, 1, 3), Uniform(random, 0, 100000), Uniform(random, 0, 1) == 1);
}

}  // namespace

// The switch has no default, so compilers that check enum switches can point out a kind without a
// name. The return after it serves only values outside the enum.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kValidPlain:
      return "valid-plain";
    case Kind::kValidLz4:
      return "valid-lz4";
    case Kind::kValidPrefixedLz4:
      return "valid-prefixed-lz4";
    case Kind::kShort:
      return "short";
    case Kind::kTruncatedJson:
      return "truncated-json";
    case Kind::kCorruptJson:
      return "corrupt-json";
    case Kind::kRandomBytes:
      return "random-bytes";
    case Kind::kPrefixedPlain:
      return "prefixed-plain";
    case Kind::kLz4HugeClaim:
      return "lz4-huge-claim";
    case Kind::kLz4Bomb:
      return "lz4-bomb";
    case Kind::kLz4Garbage:
      return "lz4-garbage";
    case Kind::kLz4NotJson:
      return "lz4-not-json";
    case Kind::kTooManyActors:
      return "too-many-actors";
    case Kind::kDeepNesting:
      return "deep-nesting";
    case Kind::kOversized:
      return "oversized";
    case Kind::kEmpty:
      return "empty";
  }
  return "unknown";
}

std::string SceneJson(int actors, std::int64_t index, bool handsOnly) {
  scene::SceneOptions options;
  options.actorCount = actors;
  // The actors always come from the full scene, even when its document is then discarded. The
  // hands-only document below thus carries the same joint values and the same timestamp, index /
  // fps, as the full one for this index.
  const scene::SceneFrame frame = scene::MakeScene(options, index, static_cast<double>(index) / options.fps);
  if (!handsOnly) return frame.json;
  std::string out = "{\"scene\":{\"timestamp\":";
  AppendNumber(out, static_cast<double>(index) / options.fps);
  out += ",\"actors\":[";
  for (std::size_t i = 0; i < frame.actors.size(); ++i) {
    if (i > 0) out += ',';
    AppendHandsOnlyActor(out, frame.actors[i]);
  }
  out += "]}}";
  return out;
}

std::vector<std::uint8_t> ValidDatagram(int actors, std::int64_t index, bool lz4, bool prefixed, std::string* json) {
  // The limit applies to the whole datagram, so a prefixed payload may take 65000 - 7 = 64993
  // bytes.
  const std::size_t room = kLargestDelivered - (prefixed ? kPrefixLength : 0);
  std::string text = SceneJson(actors, index, false);
  std::vector<std::uint8_t> payload = lz4 ? scene::CompressLz4Frame(text) : Bytes(text);
  // The size compared is the one after compression, so an LZ4 datagram can keep full bodies for an
  // actor count at which plain JSON falls back to hands only. The fallback is not measured again.
  if (payload.size() > room) {
    text = SceneJson(actors, index, true);
    payload = lz4 ? scene::CompressLz4Frame(text) : Bytes(text);
  }
  // Copied after the fallback, so the caller gets the document that was really packed,
  // uncompressed and without the prefix.
  if (json != nullptr) *json = text;
  if (!prefixed) return payload;
  // Seeding from the index makes the prefix repeatable: equal arguments give equal bytes, with no
  // random engine to pass in.
  std::mt19937 random(static_cast<std::uint32_t>(index));
  return Prefixed(std::move(payload), random);
}

// The frame is put together by hand: liblz4 supplies the header, and the block and end mark are
// appended here. The content must fit one block of the default size, since it is never split. A
// claimed size of 0 means "not declared" to liblz4. Returns an empty vector when liblz4 fails.
std::vector<std::uint8_t> Lz4FrameClaimingSize(std::uint64_t claimedSize, const std::string& content) {
  LZ4F_preferences_t preferences;
  // All zeros selects liblz4's defaults, which include no block checksums and no content checksum;
  // the hand-written block below relies on that, as it writes none.
  std::memset(&preferences, 0, sizeof(preferences));
  preferences.frameInfo.contentSize = claimedSize;
  std::vector<std::uint8_t> out(LZ4F_HEADER_SIZE_MAX);
  LZ4F_cctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createCompressionContext(&context, LZ4F_VERSION))) return {};
  // The header is written, checksum and all, before any content is seen;
  // liblz4 would only object to the claim at the end of a real compression.
  const std::size_t header = LZ4F_compressBegin(context, out.data(), out.size(), &preferences);
  // Freed before the header's result is checked, so the error return does not leak the context.
  LZ4F_freeCompressionContext(context);
  if (LZ4F_isError(header)) return {};
  out.resize(header);
  // One block stored uncompressed (high bit set), then the end mark.
  AppendLittleEndian32(out, static_cast<std::uint32_t>(content.size()) | 0x80000000u);
  out.insert(out.end(), content.begin(), content.end());
  AppendLittleEndian32(out, 0);
  return out;
}

std::vector<std::uint8_t> Lz4FrameOfRepeatedBytes(std::size_t size) {
  const std::string content(size, ' ');
  LZ4F_preferences_t preferences;
  std::memset(&preferences, 0, sizeof(preferences));
  // The content size stays 0, so the header declares none and a reader learns the real size only
  // by decompressing.
  preferences.frameInfo.blockSizeID = LZ4F_max4MB;
  // The bound must be computed with the same preferences as the compression, which refuses a
  // buffer that is smaller.
  std::vector<std::uint8_t> out(LZ4F_compressFrameBound(content.size(), &preferences));
  const std::size_t written = LZ4F_compressFrame(out.data(), out.size(), content.data(), content.size(), &preferences);
  if (LZ4F_isError(written)) return {};
  out.resize(written);
  return out;
}

// Each case sets only what differs from the defaults: both flags stay false and the actor count 0
// unless assigned. The details depend only on the kind and the engine's state, so a seed replays
// the same sequence.
Datagram MakeDatagram(Kind kind, std::mt19937& random) {
  Datagram d;
  d.kind = kind;
  switch (kind) {
    case Kind::kValidPlain:
    case Kind::kValidLz4:
    case Kind::kValidPrefixedLz4: {
      d.actors = Uniform(random, 1, kMaxValidActors);
      d.bytes = ValidDatagram(d.actors, Uniform(random, 0, 100000), kind != Kind::kValidPlain,
                              kind == Kind::kValidPrefixedLz4);
      break;
    }
    case Kind::kShort: {
      d.bytes.resize(static_cast<std::size_t>(Uniform(random, 1, 9)));
      for (std::uint8_t& b : d.bytes) b = RandomByte(random);
      // Too short whatever the bytes are, even if the first happens to be an opening brace.
      d.logsInvalidData = true;
      break;
    }
    case Kind::kTruncatedJson: {
      const std::string text = ValidJsonForCorruption(random);
      // At least the 10 characters that pass the pipeline's checks; never
      // the whole document.
      const int cut = Uniform(random, 10, static_cast<int>(text.size()) - 2);
      // At least the last two characters are missing, so the outermost object is never closed. The
      // text still begins with its opening brace and is long enough, so the invalid-data flag
      // stays false.
      d.bytes = Bytes(text.substr(0, static_cast<std::size_t>(cut)));
      break;
    }
    case Kind::kCorruptJson: {
      static const char kReplacements[] = "\"\\:.-+eE0123456789 \t\nntruefalsxyzw\x01\x7F\xC3\xFF";
      std::string text = ValidJsonForCorruption(random);
      const int changes = Uniform(random, 1, 8);
      for (int i = 0; i < changes; ++i) {
        // Starting at 1 spares the opening brace, which keeps the datagram out of the invalid-data
        // kinds. Positions may repeat and a character may be replaced by itself, so the result can
        // still be a valid document.
        const std::size_t at = static_cast<std::size_t>(Uniform(random, 1, static_cast<int>(text.size()) - 1));
        // sizeof counts the terminating null, so the last usable index is sizeof - 2.
        text[at] = kReplacements[Uniform(random, 0, static_cast<int>(sizeof(kReplacements)) - 2)];
      }
      d.bytes = Bytes(text);
      break;
    }
    case Kind::kRandomBytes: {
      d.bytes.resize(static_cast<std::size_t>(Uniform(random, 10, 2000)));
      for (std::uint8_t& b : d.bytes) b = RandomByte(random);
      // A first byte of 0x04 is replaced even when the rest of the magic does not follow, which is
      // stricter than needed but simple.
      if (d.bytes[0] == '{' || d.bytes[0] == kLz4Magic[0]) d.bytes[0] = 0xEE;
      d.logsInvalidData = true;
      break;
    }
    case Kind::kPrefixedPlain: {
      d.bytes = Prefixed(Bytes(SceneJson(1, Uniform(random, 0, 100000), true)), random);
      // The zero byte that starts the prefix is what the plug-in sees in place of an opening
      // brace.
      d.logsInvalidData = true;
      break;
    }
    case Kind::kLz4HugeClaim: {
      // Above the limit, beyond the result type, and the limit itself (which
      // the plug-in accepts, allocates and then finds the frame short of).
      static const std::uint64_t kClaims[] = {
          kDecompressedLimit + 1, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, 1ull << 40, ~0ull, kDecompressedLimit};
      const std::size_t pick = static_cast<std::size_t>(Uniform(random, 0, static_cast<int>(std::size(kClaims)) - 1));
      // The block holds 38 bytes, so every claim in the table is false, including the one at the
      // limit.
      d.bytes = Lz4FrameClaimingSize(kClaims[pick], "{\"scene\":{\"actors\":[{\"name\":\"Huge\"}]}}");
      d.logsInvalidData = true;
      break;
    }
    case Kind::kLz4Bomb: {
      // From 10485761 to 11534336 bytes once expanded; at about 250 to 1 the datagram is some 46
      // KB and still gets delivered.
      d.bytes = Lz4FrameOfRepeatedBytes(static_cast<std::size_t>(kDecompressedLimit) +
                                        static_cast<std::size_t>(Uniform(random, 1, 1 << 20)));
      d.logsInvalidData = true;
      break;
    }
    case Kind::kLz4Garbage: {
      d.bytes.assign(std::begin(kLz4Magic), std::end(kLz4Magic));
      // With the 4 magic bytes the datagram has 10 to 504 bytes, so it is never refused merely for
      // being short.
      const int extra = Uniform(random, 6, 500);
      for (int i = 0; i < extra; ++i) d.bytes.push_back(RandomByte(random));
      d.logsInvalidData = true;
      break;
    }
    case Kind::kLz4NotJson: {
      // These 21 characters alone pass the length check, so the decompressed text is refused for
      // its first character.
      std::string text = "not a JSON document: ";
      const int extra = Uniform(random, 0, 300);
      for (int i = 0; i < extra; ++i) text += static_cast<char>(Uniform(random, 'a', 'z'));
      d.bytes = scene::CompressLz4Frame(text);
      d.logsInvalidData = true;
      break;
    }
    case Kind::kTooManyActors: {
      // 65 is one more than the decoder's limit of 64. Even 2000 actors make only 26036 bytes,
      // which the receiver still delivers.
      const int count = Uniform(random, 65, 2000);
      std::string text = "{\"scene\":{\"timestamp\":1,\"actors\":[";
      for (int i = 0; i < count; ++i) text += i == 0 ? "{\"name\":\"A\"}" : ",{\"name\":\"A\"}";
      text += "]}}";
      d.bytes = Bytes(text);
      break;
    }
    case Kind::kDeepNesting: {
      // The deepest case is 2 * 32000 brackets and 21 other characters, 64021 bytes, just under
      // the receiver's 65000. The brackets balance, so depth is the only thing unusual about the
      // document.
      const std::size_t depth = static_cast<std::size_t>(Uniform(random, 1000, 32000));
      std::string text = "{\"scene\":{\"actors\":" + std::string(depth, '[') + std::string(depth, ']') + "}}";
      d.bytes = Bytes(text);
      break;
    }
    case Kind::kOversized: {
      d.bytes.resize(static_cast<std::size_t>(
          Uniform(random, static_cast<int>(kLargestDelivered) + 1, static_cast<int>(kLargestUdp))));
      std::fill(d.bytes.begin(), d.bytes.end(), static_cast<std::uint8_t>(' '));
      // With an opening brace in front, only the length sets this datagram apart from one that
      // would reach the parser.
      d.bytes[0] = '{';
      d.dropped = true;
      break;
    }
    case Kind::kEmpty: {
      d.dropped = true;
      break;
    }
  }
  return d;
}

}  // namespace handcast::mix
