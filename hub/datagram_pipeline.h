// DatagramPipeline: the receive thread's part of the hub. It takes every
// datagram of the live stream, or every batch of them that waited together,
// through the sender filter, the choice of the one sender it follows,
// payload recovery (LZ4, LZ4 behind a 7-byte prefix, or the bytes as they
// came), the plausibility checks, decoding and the timeline check, and hands
// each frame it applies to its hub for detection and the hand data update.
// The decoder's refusals (a document over a limit, a parse error) go to the
// host log as well as to standard error, once per cause, so that Motive's log
// pane says why a stream gives no devices. It keeps what only that work needs: the reused buffers, the decoder, the
// followed sender and its timeline, the senders heard so far and the
// once-only notes that explain to a technician why nothing useful arrives.
//
// One sender at a time: a sender is an address and a source port. While the
// followed sender has been heard within kSenderSilence, every other sender's
// datagrams are ignored before decoding (counted, each such sender named
// once); after that much silence the next sender heard is followed. Two
// senders interleaved would otherwise take turns at detection and drive each
// other's devices.
//
// Never back in time: of the followed sender, a frame whose scene timestamp
// lies below the last applied one by more than the timestamp's resolution
// (Studio writes single-precision values) is dropped as reordered, and one
// with the same timestamp and the same bytes as repeated. After
// kNewTimelineAfter in which every frame was dropped as reordered (a loop, a
// restart, a backward scrub), the next frame starts a new timeline. A
// timestamp of 0 carries no time: such a frame is applied and the timeline
// left as it was.
//
// The pipeline knows its hub only as a DatagramPipeline::Hub: every call
// goes from the pipeline to the hub, none back into the pipeline's work.
//
// Thread contract: ConfigureSenderFilter runs on the connection thread before
// the receiver starts (which orders it before every read); everything else
// on the receive thread, of which at most one exists at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "frame/rokoko_frame.h"
#include "hub/hand_data_access.h"
#include "hub/newest_first.h"
#include "hub/stream_quality.h"
#include "stream/datagram_batch.h"
#include "stream/lz4_decompressor.h"

class DatagramPipeline {
 public:
  // What the pipeline hands on, implemented by the hub that runs it. Called
  // on the receive thread, and Log also by ConfigureSenderFilter.
  class Hub {
   public:
    // A line for the host log.
    virtual void Log(const std::string& line) = 0;
    // A line that datagrams, frames or the stream's failures can repeat:
    // through the repeat limiter, under `cause` (util/repeat_limiter.h).
    virtual void LogRepeating(std::uint64_t cause, const std::string& line) = 0;
    // A datagram came from `sender` (an address), before any check.
    virtual void NoteDatagramArrived(const std::string& sender) = 0;
    // A frame that passed every check: detection and the hand data update.
    // Reports its own failures and throws nothing.
    virtual void TakeFrame(const RokokoFrame& frame) = 0;
    // The stream's figures, a few times a second.
    virtual void PublishFigures(const StreamFigures& figures) = 0;

   protected:
    ~Hub() = default;
  };

  // The followed sender is let go after this long without a datagram.
  static constexpr std::chrono::milliseconds kSenderSilence{1000};
  // Frames dropped as reordered for this long start a new timeline.
  static constexpr std::chrono::milliseconds kNewTimelineAfter{250};
  // Senders remembered (and logged) by name; further ones are counted only,
  // so that spoofed source addresses can neither flood the log nor grow memory.
  static constexpr std::size_t kMaxListedSenders = 16;
  // Decodes spent on one sender's datagrams of one batch, at most.
  static constexpr std::size_t kMaxDecodesPerBatch = 4;
  // A silence of the followed stream longer than this is a gap, logged
  // when it ends.
  static constexpr std::chrono::milliseconds kGap{500};
  // How often the stream's figures are measured and published.
  static constexpr std::chrono::milliseconds kFiguresInterval{250};

  // The clock the sender and timeline rules read (StreamClock unless a test
  // sets one).
  using Clock = std::chrono::nanoseconds (*)();

  explicit DatagramPipeline(Hub& hub);
  DatagramPipeline(const DatagramPipeline&) = delete;
  DatagramPipeline& operator=(const DatagramPipeline&) = delete;

  // Which senders are accepted, from the server-address setting's text
  // (empty: any); logs once when the text names no address.
  void ConfigureSenderFilter(const std::string& address);

  // One datagram from `sender` (an address; GloveHub::ProcessDatagram) and
  // its source port (0 when not known).
  void ProcessDatagram(const std::uint8_t* bytes, std::size_t size, const std::string& sender, std::uint16_t port);
  // Every datagram read at one wake-up (GloveHub::ProcessDatagrams).
  void ProcessDatagrams(const DatagramBatch& batch);

  // Process-wide: the clock of every pipeline from now on; null restores
  // StreamClock. For tests.
  static void SetClockForTesting(Clock clock);

  // Receive thread's counts, atomic so that the devices' stream status can
  // read them on other threads.
  struct Counts {
    // Datagrams that a newer one of the same sender made obsolete.
    std::atomic<std::uint64_t> superseded{0};
    // Datagrams of senders other than the followed one.
    std::atomic<std::uint64_t> ignored{0};
    // Frames of the followed sender dropped as older than the last applied.
    std::atomic<std::uint64_t> reordered{0};
    // Frames dropped as the same frame again.
    std::atomic<std::uint64_t> repeated{0};
    // Times the timestamps went back for good and a new timeline began.
    std::atomic<std::uint64_t> newTimelines{0};
  };
  const Counts& Counted() const { return counts_; }
  std::uint64_t SupersededDatagrams() const { return counts_.superseded.load(); }

 private:
  struct HeldLine {
    bool repeating;
    std::uint64_t cause;
    std::string text;
  };

  // The host log lines of the receive thread's work. While a sender's older
  // datagram is tried after a newer one failed, they are held and then
  // written in the order the datagrams arrived, so that the log never tells
  // of a datagram before everything that arrived ahead of it has had its
  // effect. The repeat limiter judges held lines when they are written, in
  // that order.
  void Log(const std::string& line);
  void LogRepeating(std::uint64_t cause, const std::string& line);
  // Keyed by the line before its first quote, without digits
  // (RepeatLimiter::MaskedKeyOf).
  void LogRepeating(const std::string& line);
  void Write(const HeldLine& line);
  // The frame about to be applied is the oldest datagram tried, so its lines
  // come first: the held ones of its attempt are written, and holding ends,
  // before the hub writes its own lines of the frame.
  void ReleaseCurrentAttempt();

  // What became of a payload.
  enum class Fate { kFailed, kDropped, kApplied };

  // True when the address passes "Glove Server Address"; logs each refused
  // address once.
  bool AcceptAddress(const std::string& address);
  // True when `sender` ("address:port") is the followed sender, or becomes
  // it at `now`; otherwise counts `datagrams` as ignored and names the
  // sender once.
  bool FollowSender(const std::string& sender, std::chrono::nanoseconds now, std::uint64_t datagrams);
  // After the sender checks: whether the payload decoded into a frame that
  // passed the timeline check and went on to its hub.
  Fate ProcessPayload(const std::uint8_t* bytes, std::size_t size, std::chrono::nanoseconds now);
  // The timeline check of a decoded frame whose payload is `text`; true when
  // it is to be applied.
  bool AdmitToTimeline(double timestamp, std::string_view text, std::chrono::nanoseconds now);
  // The datagrams of the followed sender of a batch that sent more than one:
  // newest first, until one is applied, at most kMaxDecodesPerBatch.
  void ProcessNewestFirst(const DatagramBatch& batch, const NewestFirstPlan::Sender& sender,
                          std::chrono::nanoseconds now);
  // A datagram of the followed stream at `now`: a silence before it longer
  // than kGap is logged.
  void NoteGap(std::chrono::nanoseconds now);
  // Measures the stream and hands the figures to the hub, at most every
  // kFiguresInterval.
  void PublishFigures(std::chrono::nanoseconds now);
  // Says once that more senders came than are named.
  void NoteMoreSenders();
  // One reading of the datagram as LZ4, from `offset` on, into
  // payloadBuffer_.
  LZ4Decompressor::Outcome DecompressAt(const std::uint8_t* bytes, std::size_t size, std::size_t offset);
  // The decoder's refusal of the last payload, if any, to the host log too.
  void LogRefusal();
  void ExplainCompressedStreamWithoutLibrary(const std::uint8_t* bytes, std::size_t size);
  // Says once that performers arrive in the JSON v4 layout.
  void NoteV4Layout();

  Hub& hub_;

  // Reused from one datagram to the next.
  std::vector<std::uint8_t> payloadBuffer_;
  // The payload as text, followed by the decoder's padding.
  std::string payloadText_;
  FastFrameDecoder frameDecoder_;
  FrameRefusal refusal_;
  // Cleared and refilled for each datagram: its actor list keeps its storage.
  RokokoFrame frame_;

  // Reused from one batch to the next.
  std::vector<std::uint64_t> batchSenders_;
  NewestFirstPlan batchPlan_;
  std::string batchSender_;
  std::string batchAddress_;
  // (first datagram's index, sender) of the batch's senders.
  std::vector<std::pair<std::size_t, std::size_t>> batchFirstHeard_;

  Counts counts_;

  // The followed sender ("address:port") and when it was last heard.
  bool following_ = false;
  std::string followed_;
  std::chrono::nanoseconds followedHeard_{0};
  // Senders named in an "Ignoring datagrams" line, bounded like the list.
  std::vector<std::string> namedIgnored_;

  // The followed sender's timeline: the last applied timestamp and payload,
  // and since when every frame has been dropped as reordered.
  bool timelineSet_ = false;
  double lastStamp_ = 0;
  std::string lastPayload_;
  bool dropping_ = false;
  std::chrono::nanoseconds droppingSince_{0};

  // The followed stream's quality, and when it was last published.
  StreamQuality quality_;
  std::chrono::nanoseconds published_{0};
  // When the pipeline was made (the plug-in loaded), and when the followed
  // stream last brought a datagram, for the gap lines.
  std::chrono::nanoseconds loadedAt_{0};
  bool heardAny_ = false;
  std::chrono::nanoseconds lastAccepted_{0};

  // Set while a sender's datagrams are tried newest first; the held lines,
  // and where the lines of each attempt end.
  bool holding_ = false;
  std::vector<HeldLine> heldLines_;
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
