// What the benchmark programs feed the plug-in, and the states they put the
// lz4 search in.
//
// Datagrams come from the synthetic Rokoko scene (tools/scene), which weighs
// like Rokoko Studio's stream: every actor with all 63 joints, positions and
// rotations. A set holds several consecutive frames, so that a benchmark does
// not run one input over and over; each is kept as its JSON text and as the
// datagram the sender would put on the wire (the text, or its LZ4 frame).
//
// A PipelineHub is a GloveHub as the plug-in runs it, with a host device
// manager of our own, whose receiver listens on an ephemeral loopback port
// that nothing sends to: the caller drives ProcessDatagram itself, on one
// thread, the way the receive thread would.
//
// Thread contract: everything here is for the benchmark's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/simple_device_manager.h"
#include "hub/glove_hub.h"
#include "stream/datagram_batch.h"

namespace handcast::bench {

struct DatagramSet {
  int actors = 0;
  bool lz4 = false;
  bool v4 = false;
  std::vector<std::string> texts;                    // the JSON payloads
  std::vector<std::vector<std::uint8_t>> datagrams;  // as sent: texts, or LZ4 frames
  std::size_t TextBytes() const;                     // mean payload size
  std::size_t DatagramBytes() const;                 // mean datagram size
};

// Frames first .. first + count - 1 of a scene of `actors` actors named
// "Actor 1", "Actor 2", ..., in Rokoko Studio's JSON v3 layout, or in its v4
// layout ("newtons") when `v4` is set.
DatagramSet MakeDatagramSet(int actors, bool lz4, int count, int first = 0, bool v4 = false);

// The lz4 search, in the states the benchmarks compare. Each resets the
// process-wide decompressor first.
// The library beside the program (bin/) is found and loaded. False when it
// cannot be.
bool UseLz4Library();
// No library anywhere: the usual candidates, but naming a file that does not
// exist, so that every load attempt goes through the whole system search just
// as it does on a PC without lz4. Searches are paced as shipped (at most one a
// second).
void UseNoLz4Library();
// As UseNoLz4Library, but with a clock that makes every call search again:
// the behaviour before the searches were paced, for comparison.
void UseNoLz4LibrarySearchingEveryCall();

class PipelineHub {
 public:
  // Starts a hub on an ephemeral port and waits until it is connected; check
  // Ready().
  PipelineHub();
  ~PipelineHub();

  PipelineHub(const PipelineHub&) = delete;
  PipelineHub& operator=(const PipelineHub&) = delete;

  bool Ready() const { return ready; }
  void Process(const std::vector<std::uint8_t>& datagram) { hub->ProcessDatagram(datagram, sender); }
  // As the receive thread hands datagrams over: one wake-up's batch.
  void ProcessBatch(const DatagramBatch& batch) { hub->ProcessDatagrams(batch); }

  // Runs every datagram of `set` once, so that the devices of its actors are
  // registered and the table holds their entries before anything is timed.
  void Prime(const DatagramSet& set);

 private:
  AnalogSystem::SimpleDeviceManager manager;
  std::unique_ptr<GloveHub> hub;
  std::string sender = "127.0.0.1";
  bool ready = false;
};

}  // namespace handcast::bench
