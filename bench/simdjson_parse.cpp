/*
 * Keeps simdjson behind a pointer, so callers compile without its large header.
 */
#include "bench/simdjson_parse.h"

#include <simdjson.h>

namespace handcast::bench {

struct SimdjsonParse::Impl {
  simdjson::dom::parser parser;
};

SimdjsonParse::SimdjsonParse() : impl(new Impl) {}

// Defined here, where Impl is complete, as unique_ptr's delete requires.
SimdjsonParse::~SimdjsonParse() = default;

std::size_t SimdjsonParse::Padding() { return simdjson::SIMDJSON_PADDING; }

bool SimdjsonParse::Parse(const std::string& text) {
  // simdjson may read past the text's end; spare capacity keeps that inside the allocation.
  const bool padded = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
  simdjson::dom::element document;
  return impl->parser.parse(text.data(), text.size(), /*realloc_if_needed=*/!padded).get(document) == simdjson::SUCCESS;
}

}  // namespace handcast::bench
