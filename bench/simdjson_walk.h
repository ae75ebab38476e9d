// simdjson's On-Demand API walking a frame's text for exactly the values the
// pipeline's decoder takes out of it: the scene's "timestamp", each actor's
// "name", and every body joint's "position" (x, y, z) and "rotation"
// (x, y, z, w). Nothing is stored: it is the least work that reading those
// values from the text can cost with a well-kept library, the anchor the
// pipeline's own cost is measured against. Kept in a translation unit of its
// own, like the other parses.
//
// Thread contract: one instance per thread.
#pragma once

#include <memory>
#include <string>

namespace handcast::bench {

class SimdjsonWalk {
 public:
  SimdjsonWalk();
  ~SimdjsonWalk();
  SimdjsonWalk(const SimdjsonWalk&) = delete;
  SimdjsonWalk& operator=(const SimdjsonWalk&) = delete;

  // Walks `text`, which must have SimdjsonParse::Padding() bytes of capacity
  // beyond its size (it is read in place). False when the walk met anything
  // it could not read as a frame; the sum of what it read goes to
  // `checksum`, so that the compiler cannot leave the reads out.
  bool Walk(const std::string& text, double& checksum);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace handcast::bench
