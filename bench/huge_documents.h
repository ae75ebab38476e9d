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
  return PayloadOf(size, "{\"version\":\"3,0\",\"scene\":{\"actors\":[],\"newtons\":[{\"joints\":[{}", ",{}",
                   "]}]}}");
}

// Arrays opened inside each other until the size, never closed.
inline std::string NestingDocument(std::size_t size) {
  return PayloadOf(size, "{\"scene\":{\"actors\":", "[", "}}");
}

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

}  // namespace handcast::huge
