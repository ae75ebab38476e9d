// How much work one live-stream document may ask of a decoder, and the
// check that refuses a larger one before any document tree is built.
//
// A real frame is small: one datagram carries some ten performers, 9,000
// JSON values nested 7 levels deep; even 64 performers of about 70 joints are
// some 56,000 values in about a megabyte. A decompressed payload may be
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
// a few tens of kilobytes (one datagram, LZ4 or not); the limit leaves room
// for 64 actors in either layout. The parser holds runs of whitespace and
// every string in copies of their own, so without it a 10 MiB payload of
// spaces, or of long strings, costs several times its size.
constexpr std::size_t kMaxDocumentBytes = 2097152;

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
