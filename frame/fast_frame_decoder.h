// FastFrameDecoder: the live-stream decoder the pipeline runs, a simdjson fast
// path in front of DecodeFrame.
//
// DecodeFrame (nlohmann json) stays the decoder of record: it alone writes the
// failure lines, and its results are the ones to match. The fast path decodes
// a document only when it is sure to give exactly DecodeFrame's frame, bit for
// bit, JSON v3 "actors" and v4 "newtons" alike; whenever it meets anything
// it does not accept (a syntax error, a typed read that fails, a number
// simdjson cannot hold as nlohmann does, a document beyond DecodeFrame's
// limits or its own size and depth) it leaves the frame as it was and
// DecodeFrame decodes the same text, so every failure and its line stay as
// they are.
//
// The fast path writes nothing to standard error, and keeps no state between
// documents but its parser's buffers, which it reuses. An object is used by
// one thread at a time (in the plug-in, the receive thread); distinct objects
// are independent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "frame/document_limits.h"
#include "frame/frame_decoder.h"
#include "frame/rokoko_frame.h"

// How many readable bytes must follow the text given to FastFrameDecoder: the
// parser reads ahead in blocks. Their values do not matter.
constexpr std::size_t kFrameTextPadding = 64;

class FastFrameDecoder {
 public:
  // Documents larger than this go to DecodeFrame, which refuses them by the
  // length limit: every document the limits admit takes the fast path, so
  // that none costs the receive thread nlohmann's tree of megabytes. The
  // parser's buffers grow to about 14 bytes for every byte of the largest
  // document so far, and are kept for the next one unless the document was
  // larger than kMaxKeptCapacity: a real datagram carries at most some
  // 120 KB of JSON, and one odd payload should not hold megabytes for the
  // plug-in's lifetime.
  static constexpr std::size_t kMaxFastDocument = kMaxDocumentBytes;
  static constexpr std::size_t kMaxKeptCapacity = 524288;

  // Decode reads a document at least this long with its numbers of more
  // than 19 significant digits shortened (frame/long_numbers.h), both
  // decoders reading the same shortened text. A shorter document is read as
  // it stands: its long numbers cost at most some 1.1 ms, and every real
  // frame's text is spared the search (one datagram holds at most 8 actors
  // with LZ4, about 110 KB of text; a 5-actor frame, 67 KB, paid 4 to 6 per
  // cent of its pipeline for the search at 64 KiB).
  static constexpr std::size_t kShortenNumbersFrom = 131072;

  FastFrameDecoder();
  ~FastFrameDecoder();
  FastFrameDecoder(const FastFrameDecoder&) = delete;
  FastFrameDecoder& operator=(const FastFrameDecoder&) = delete;

  // Exactly what DecodeFrame(text, frame) does and returns, failure lines
  // included, where `text` is taken with its long numbers shortened once it
  // is kShortenNumbersFrom long or longer (ReadableText). `text` must be
  // followed in memory by kFrameTextPadding readable bytes, which are not
  // part of it. `refusal` as for DecodeFrame.
  bool Decode(std::string_view text, RokokoFrame& frame, FrameRefusal* refusal = nullptr);

  // The text that Decode gives both decoders for `text` (padded as for
  // Decode): `text` itself, or a copy of it with its long numbers
  // shortened, padded in turn, valid until the next call on this object.
  std::string_view ReadableText(std::string_view text);

  // The fast path alone, for tests and benchmarks. True when it decoded
  // `text` (padded as for Decode) into `frame` exactly as DecodeFrame would
  // have, returning true; false when it declined, with `frame` left as it
  // was given. Writes nothing.
  bool DecodeFast(std::string_view text, RokokoFrame& frame);

  // A string or a literal carries no padding behind it: pass a view that
  // ends where the padding begins.
  bool Decode(const std::string& text, RokokoFrame& frame, FrameRefusal* refusal = nullptr) = delete;
  bool DecodeFast(const std::string& text, RokokoFrame& frame) = delete;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser;
};
