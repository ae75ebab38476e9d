// Live-stream documents far larger than any real frame, each filled up to one
// of the limits that the decoders (frame/document_limits.h) and the
// decompression put on a datagram: what the pipeline benchmark times and what
// the flood test sends through the socket, the same bytes in both.
//
// Thread contract: pure functions of their arguments; safe on any thread.
#pragma once

#include <cstddef>
#include <string>

#include "frame/document_limits.h"

namespace handcast::huge {

// Just within the 10 MiB that one LZ4 datagram may decompress to, so that a
// document of this size reaches the decoder.
constexpr std::size_t kHugePayloadBytes = 10485760 - 64;

// Exactly `size` bytes: `head`, then `unit` repeated as often as fits, spaces
// up to the size, then `tail`.
inline std::string PayloadOf(std::size_t size, const std::string& head, const std::string& unit,
                             const std::string& tail) {
  std::string text = head;
  text.reserve(size);
  while (text.size() + unit.size() + tail.size() <= size) text += unit;
  text.append(size - text.size() - tail.size(), ' ');
  return text + tail;
}

// Actors "{},{},...": many more values than a document may hold.
inline std::string EmptyActorsDocument(std::size_t size) {
  return PayloadOf(size, "{\"scene\":{\"actors\":[{}", ",{}", "]}}");
}

// The same in the v4 layout, as empty joints of one newton.
inline std::string EmptyV4JointsDocument(std::size_t size) {
  return PayloadOf(size, "{\"version\":\"3,0\",\"scene\":{\"actors\":[],\"newtons\":[{\"joints\":[{}", ",{}", "]}]}}");
}

// Arrays opened inside each other until the size, never closed.
inline std::string NestingDocument(std::size_t size) { return PayloadOf(size, "{\"scene\":{\"actors\":", "[", "}}"); }

// One empty actor, then spaces: a valid document of few values.
inline std::string SpacesDocument(std::size_t size) {
  return PayloadOf(size, "{\"scene\":{\"actors\":[{}", " ", "]}}");
}

// One string member that fills the document.
inline std::string LongStringDocument(std::size_t size) {
  return PayloadOf(size, "{\"scene\":{\"actors\":[],\"s\":\"", "s", "\"}}");
}

// Objects of one member each under a key no decoder reads, each counting
// three values, up to the value limit: about the largest tree a document
// within the limits may build.
inline std::string LargestTreeDocument() {
  std::string tree = "{\"scene\":{\"actors\":[],\"unread\":[{\"a\":{}}";
  for (std::size_t i = 0; i < (kMaxDocumentValues - 8) / 3; ++i) tree += ",{\"a\":{}}";
  tree += "]}}";
  return tree;
}

// Numbers of 33 characters under a key no decoder reads, as many as fit in
// `size` bytes within the value limit: the text the parser works hardest at,
// float after float. Repeated, it compresses some 250 to 1 (1 MiB in about
// 4.5 KB of LZ4).
inline std::string FloatTextDocument(std::size_t size) {
  const std::string unit = ",0.1234567890123456789012345678901";
  const std::size_t fits = (size - 40) / unit.size();
  const std::size_t count = fits < kMaxDocumentValues - 16 ? fits : kMaxDocumentValues - 16;
  std::string text = "{\"scene\":{\"actors\":[],\"unread\":[0";
  text.reserve(size);
  for (std::size_t i = 1; i < count; ++i) text += unit;
  text += "]";
  text.append(size - text.size() - 2, ' ');
  return text + "}}";
}

// The same with integers of 33 digits, beyond 64 bits: simdjson refuses
// them and nlohmann makes them floating point, so that unshortened they take
// the decoder of record.
inline std::string LongIntegerDocument(std::size_t size) {
  std::string text = FloatTextDocument(size);
  for (std::size_t at = text.find(",0.1"); at != std::string::npos; at = text.find(",0.1", at + 1)) {
    text[at + 1] = '1';
    text[at + 2] = '2';
  }
  return text;
}

// Arrays nested one level less deep than the depth limit, side by side until
// the size (or the value limit) is reached: the deepest document admitted,
// as long as one may be.
inline std::string DeepNestingDocument(std::size_t size) {
  // The scene object and the array around the groups take two levels.
  const std::size_t depth = kMaxDocumentDepth - 3;
  const std::string group = std::string(depth, '[') + std::string(depth, ']');
  std::string text = "{\"scene\":{\"actors\":[],\"unread\":[" + group;
  text.reserve(size);
  std::size_t values = depth + 8;
  while (text.size() + group.size() + 1 + 4 <= size && values + depth + 1 < kMaxDocumentValues) {
    text += ",";
    text += group;
    values += depth + 1;
  }
  text += "]";
  text.append(size - text.size() - 2, ' ');
  return text + "}}";
}

}  // namespace handcast::huge
