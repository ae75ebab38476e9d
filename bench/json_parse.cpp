/*
 * Parses with exceptions off, so malformed text yields a discarded document and thus false.
 */
#include "bench/json_parse.h"

#include <nlohmann/json.hpp>

namespace handcast::bench {

bool ParseJson(const std::string& text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return !document.is_discarded();
}

}  // namespace handcast::bench
