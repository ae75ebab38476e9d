// How much work one live-stream document may ask of a decoder, and the
// check that refuses a larger one before any document tree is built.
//
// A real frame is small: one datagram carries some ten performers, 9,000
// JSON values nested 7 levels deep; even 64 performers of about 70 joints are
// some 56,000 values in well under a megabyte. A decompressed payload may be
// 10 MiB, which filled with "{},{},..." is 3.5 million values; built as a
// tree that costs hundreds of megabytes and half a second of the receive
// thread. Every decoder of the stream applies
// these limits through CheckDocumentLimits, so that all of them refuse the
// same documents.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

// More JSON values than this in one document refuse it (as counted by
// CheckDocumentLimits: about 12 per joint). Above the 64 performers of
// about 70 joints that the actor limit allows, several times what one
// datagram can carry (some ten performers), and small enough that the tree of
// a document just below it costs a few megabytes and milliseconds.
constexpr std::size_t kMaxDocumentValues = 65536;

// A document longer than this, in bytes, is refused unread. A real frame is
// a few tens of kilobytes: 8 LZ4 actors, the most one datagram carries, are
// about 110 KB of text. What fits in 1 MiB: in the v3 layout 78 actors of the
// synthetic scene's size (13.3 KB each; 64 of them are 850,621 bytes), some
// 105 of real Studio's (9.9 KB); in the v4 layout 63 of the synthetic
// scene's size (16.4 KB each; 64 of them are 1,051,249 bytes, just over).
// The actor limit (kMaxActorsPerFrame, 64) is kept: it bounds the decoded
// frame (about 2 KB an actor) whatever the text, where this limit bounds the
// text and the parser's work, and no real stream comes near either. The
// parser holds runs of whitespace and every string in copies of their own,
// and the worst document it admits costs about its own length in parsing
// time, so the limit also bounds one datagram's time on the receive thread
// (the adversarial corpus of the pipeline benchmark measures it).
constexpr std::size_t kMaxDocumentBytes = 1048576;

// Objects and arrays nested deeper than this refuse the document.
constexpr std::size_t kMaxDocumentDepth = 64;

enum class DocumentLimit {
  kWithin,
  kTooLong,
  kTooManyValues,
  kTooDeep,
};

// Scans `text` once, without allocating, and says which limit it passes
// first, if any; a text longer than kMaxDocumentBytes is not scanned. The
// scan does not validate the JSON: it counts every object and array opened
// and every comma (an upper bound of the values) and the depth of nesting,
// skipping what stands inside strings (escapes included) so that brackets and
// commas in a name count for nothing, and stops at the first limit passed.
// String lengths are not checked apart: a long string is bounded by the
// document's length alone. Text that is not JSON gets kWithin or a limit; a
// parser still judges it afterwards.
DocumentLimit CheckDocumentLimits(std::string_view text);
