// simdjson's DOM parse on its own: the fastest parse of the stream's text
// that a well-kept library offers, for the pipeline to be measured against.
// "Bare": the whole text is validated and its tape built, nothing is read
// out of it. Kept in a translation unit of its own, like the nlohmann parse.
//
// Thread contract: one instance per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace handcast::bench {

class SimdjsonParse {
 public:
  SimdjsonParse();
  ~SimdjsonParse();
  SimdjsonParse(const SimdjsonParse&) = delete;
  SimdjsonParse& operator=(const SimdjsonParse&) = delete;

  // Bytes of capacity simdjson needs beyond a text's size (see Parse).
  static std::size_t Padding();

  // Parses `text`; false when it is not one JSON document. The parser and
  // its tape are kept between calls, as a user of the library keeps them.
  // When `text` has Padding() bytes of capacity beyond its size, it is
  // parsed in place; otherwise simdjson copies it into a padded buffer
  // first.
  bool Parse(const std::string& text);

  // The same parse, then a walk over the document for exactly the values
  // the pipeline's decoder reads (as SimdjsonWalk's), their sum going to
  // `checksum`: what reading a frame costs on the DOM at least, the floor of
  // a decoder built on it. False when the text is not a frame it can read.
  bool ParseAndWalk(const std::string& text, double& checksum);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace handcast::bench
