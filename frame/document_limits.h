// How much work one live-stream document may ask of a decoder, and the
// check that refuses a larger one before any document tree is built.
//
// A real frame is small: 64 performers of about 63 joints each are some
// 50,000 JSON values, nested 7 levels deep, with strings no longer than a
// name. A decompressed payload may be 10 MiB, which filled with "{},{},..."
// is 3.5 million values; built as a tree that costs hundreds of megabytes and
// half a second of the receive thread. Every decoder of the stream applies
// these limits through CheckDocumentLimits, so that all of them refuse the
// same documents.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

// More JSON values than this in one document refuse it. Several times what
// the largest real frame holds, and small enough that the tree of a document
// just below it stays within a few megabytes.
constexpr std::size_t kMaxDocumentValues = 131072;

// Objects and arrays nested deeper than this refuse the document.
constexpr std::size_t kMaxDocumentDepth = 64;

// A string (key or value) longer than this, in bytes as sent, refuses the
// document: the parser would otherwise hold it, and a copy, whole.
constexpr std::size_t kMaxDocumentStringBytes = 1048576;

enum class DocumentLimit {
  kWithin,
  kTooManyValues,
  kTooDeep,
  kStringTooLong,
};

// Scans `text` once, without allocating, and says which limit it passes
// first, if any. The scan does not validate the JSON: it counts every object
// and array opened and every comma (an upper bound of the values), the depth
// of nesting, and the length of every string, and stops at the first limit
// passed. Text that is not JSON gets kWithin or a limit; a parser still
// judges it afterwards.
DocumentLimit CheckDocumentLimits(std::string_view text);
