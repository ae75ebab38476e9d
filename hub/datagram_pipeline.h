// DatagramPipeline: the receive thread's part of the hub. It takes every
// datagram of the live stream, or every batch of them that waited together,
// through the sender filter, payload recovery (LZ4, LZ4 behind a 7-byte
// prefix, or the bytes as they came), the plausibility checks and decoding,
// and hands each decoded frame to its hub for detection and the hand data
// update. The decoder's refusals (a document over a limit, a parse error) go
// to the host log as well as to standard error, once per cause, so that
// Motive's log pane says why a stream gives no devices. It keeps what only
// that work needs: the reused buffers, the decoder, the senders heard so far
// and the once-only notes that explain to a technician why nothing useful
// arrives.
//
// Thread contract: ConfigureSenderFilter runs on the connection thread before
// the receiver starts (which orders it before every read); everything else
// on the receive thread, of which at most one exists at a time, except
// HoldLine, which any thread may call and which holds only the receive
// thread's own lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "hub/newest_first.h"
#include "stream/datagram_batch.h"
#include "stream/lz4_decompressor.h"

class GloveHub;

class DatagramPipeline {
 public:
  explicit DatagramPipeline(GloveHub& hub) : hub_(hub) {}
  DatagramPipeline(const DatagramPipeline&) = delete;
  DatagramPipeline& operator=(const DatagramPipeline&) = delete;

  // Which senders are accepted, from the server-address setting's text
  // (empty: any); logs once when the text names no address.
  void ConfigureSenderFilter(const std::string& address);

  // One datagram from `sender` (GloveHub::ProcessDatagram).
  void ProcessDatagram(const std::uint8_t* bytes, std::size_t size, const std::string& sender);
  // Every datagram read at one wake-up (GloveHub::ProcessDatagrams).
  void ProcessDatagrams(const DatagramBatch& batch);

  // Datagrams that a newer one of the same sender made obsolete.
  std::uint64_t SupersededDatagrams() const { return supersededDatagrams_; }

  // While a sender's older datagram is tried after a newer one failed, the
  // host log lines of each attempt are held and then written in the order
  // the datagrams arrived, so that the log never tells of a datagram before
  // everything that arrived ahead of it has had its effect. True when the
  // line was held (the calling thread is the receive thread, trying); the
  // hub writes it otherwise. `repeating`: through the repeat limiter, under
  // `cause`, which then judges the lines in the order they are written.
  bool HoldLine(bool repeating, std::uint64_t cause, const std::string& text) const;

 private:
  struct HeldLine {
    bool repeating;
    std::uint64_t cause;
    std::string text;
  };

  // True when datagrams from `sender` are to be processed; logs each new
  // sender once.
  bool AcceptSender(const std::string& sender);
  // After the sender checks: true when the payload decoded into a frame,
  // which then went on to its hub.
  bool ProcessPayload(const std::uint8_t* bytes, std::size_t size);
  // The datagrams of one sender of a batch that sent more than one: newest
  // first, until one decodes.
  void ProcessNewestFirst(const DatagramBatch& batch, const NewestFirstPlan::Sender& sender);
  // One reading of the datagram as LZ4, from `offset` on, into
  // payloadBuffer_.
  LZ4Decompressor::Outcome DecompressAt(const std::uint8_t* bytes, std::size_t size, std::size_t offset);
  // The decoder's refusal of the last payload, if any, to the host log too.
  void LogRefusal();
  void ExplainCompressedStreamWithoutLibrary(const std::uint8_t* bytes, std::size_t size);
  // Says once that performers arrive in the JSON v4 layout.
  void NoteV4Layout();

  GloveHub& hub_;

  // Reused from one datagram to the next.
  std::vector<std::uint8_t> payloadBuffer_;
  // The payload as text, followed by the decoder's padding.
  std::string payloadText_;
  FastFrameDecoder frameDecoder_;
  FrameRefusal refusal_;

  // Reused from one batch to the next.
  std::vector<std::uint32_t> batchSenders_;
  NewestFirstPlan batchPlan_;
  std::string batchSender_;
  std::uint64_t supersededDatagrams_ = 0;

  // Set to the receive thread's id while it tries a sender's datagrams.
  std::atomic<std::thread::id> holdingThread_{};
  mutable std::vector<HeldLine> heldLines_;
  std::vector<std::size_t> heldLineEnds_;

  // The sender filter, from ConfigureSenderFilter.
  bool filterSenders_ = false;
  bool senderNameUnresolved_ = false;
  std::string serverAddress_;
  std::vector<std::string> allowedSenders_;

  std::vector<std::string> listedSenders_;
  bool moreSendersNoted_ = false;
  bool compressedWithoutLibraryNoted_ = false;
  bool v4LayoutNoted_ = false;
};
