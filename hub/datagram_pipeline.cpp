// The datagram pipeline (see hub/datagram_pipeline.h).
//
// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.
#include "hub/datagram_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "frame/document_limits.h"
#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "hub/hand_data_access.h"
#include "platform/winsock.h"
#include "stream/lz4_decompressor.h"
#include "util/repeat_limiter.h"

namespace {

constexpr std::size_t kPrefixLength = 7;
// A payload above this size is checked against the document limits before it
// is copied into the text, and the buffers it grew are given back when the
// next datagram comes: no real frame comes near it (8 LZ4 actors, the most
// one datagram carries, are about 110 KB). Real frames keep their storage
// from one datagram to the next.
constexpr std::size_t kLargePayload = 256 << 10;
constexpr std::size_t kDumpBytes = 20;
constexpr std::size_t kMinimumPayload = 10;
constexpr uint8_t kLz4FrameMagic[4] = {0x04, 0x22, 0x4D, 0x18};

bool HasLz4MagicAt(const uint8_t* bytes, std::size_t size, std::size_t offset) {
  return size >= offset + sizeof(kLz4FrameMagic) &&
         std::memcmp(bytes + offset, kLz4FrameMagic, sizeof(kLz4FrameMagic)) == 0;
}

std::atomic<DatagramPipeline::Clock> pipelineClock{nullptr};

std::chrono::nanoseconds PipelineNow() {
  const DatagramPipeline::Clock clock = pipelineClock.load();
  return clock != nullptr ? clock() : StreamClock();
}

// "address:port", the sender's name in the log; the address alone when the
// port is not known.
std::string SenderName(std::string_view address, std::uint16_t port) {
  std::string name(address);
  if (port != 0) name += ":" + std::to_string(port);
  return name;
}

// The smallest step a single-precision value can make at `value`'s
// magnitude: Studio writes its timestamps as floats, so two stamps closer
// than this may be the same instant.
double StampResolution(double value) {
  const float magnitude = static_cast<float>(std::fabs(value));
  if (!std::isfinite(magnitude)) return 0;
  return static_cast<double>(std::nextafter(magnitude, std::numeric_limits<float>::infinity()) - magnitude);
}

std::string SecondsText(std::chrono::nanoseconds span) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", std::chrono::duration<double>(span).count());
  return text;
}

}  // namespace

void DatagramPipeline::SetClockForTesting(Clock clock) { pipelineClock.store(clock); }

DatagramPipeline::DatagramPipeline(Hub& hub) : hub_(hub), loadedAt_(PipelineNow()) {}

void DatagramPipeline::PublishFigures(std::chrono::nanoseconds now) {
  if (now - published_ < kFiguresInterval && now >= published_) return;
  published_ = now;
  const StreamQuality::Figures measured = quality_.Measure(now);
  StreamFigures figures;
  figures.known = measured.known;
  figures.lossPercent = measured.lossPercent;
  figures.jitterMs = measured.jitterMs;
  figures.reordered = counts_.reordered.load();
  figures.ignored = counts_.ignored.load();
  hub_.PublishFigures(figures);
}

void DatagramPipeline::ProcessDatagram(const uint8_t* bytes, std::size_t size, const std::string& sender,
                                       std::uint16_t port) {
  try {
    hub_.NoteDatagramArrived(sender);
    if (!AcceptAddress(sender)) return;
    const std::chrono::nanoseconds now = PipelineNow();
    if (!FollowSender(SenderName(sender, port), now, 1)) return;
    ProcessPayload(bytes, size, now);
  } catch (...) {
    // A datagram that fails here is dropped; the receiver goes on with the next.
  }
}

void DatagramPipeline::ProcessDatagrams(const DatagramBatch& batch) {
  try {
    const std::size_t count = batch.Count();
    if (count == 0) return;
    batchAddress_.assign(batch.SenderText(0));
    hub_.NoteDatagramArrived(batchAddress_);
    const std::chrono::nanoseconds now = PipelineNow();
    batchSenders_.clear();
    for (std::size_t i = 0; i < count; ++i) batchSenders_.push_back(batch.SenderKey(i));
    batchPlan_.Make(batchSenders_.data(), count);
    // Which sender is followed is settled in the order the senders were
    // first heard in the batch, as datagram by datagram it would be; at the
    // stream's normal pace a batch holds one datagram.
    const std::vector<NewestFirstPlan::Sender>& senders = batchPlan_.Senders();
    std::size_t followed = senders.size();
    batchFirstHeard_.clear();
    for (std::size_t k = 0; k < senders.size(); ++k) {
      batchFirstHeard_.emplace_back(batchPlan_.At(senders[k].begin + senders[k].count - 1), k);
    }
    std::sort(batchFirstHeard_.begin(), batchFirstHeard_.end());
    for (const auto& [firstHeard, k] : batchFirstHeard_) {
      const NewestFirstPlan::Sender& sender = senders[k];
      const std::size_t newest = batchPlan_.At(sender.begin);
      batchAddress_.assign(batch.SenderText(newest));
      if (!AcceptAddress(batchAddress_)) continue;
      batchSender_ = SenderName(batchAddress_, batch.SenderPort(newest));
      if (FollowSender(batchSender_, now, sender.count)) followed = k;
    }
    if (followed == senders.size()) return;
    const NewestFirstPlan::Sender& sender = senders[followed];
    if (sender.count == 1) {
      const std::size_t only = batchPlan_.At(sender.begin);
      ProcessPayload(batch.Data(only), batch.Size(only), now);
      return;
    }
    ProcessNewestFirst(batch, sender, now);
  } catch (...) {
    // What is left of a batch that fails here is dropped; the receiver goes
    // on with the next.
  }
  holding_ = false;
}

void DatagramPipeline::ProcessNewestFirst(const DatagramBatch& batch, const NewestFirstPlan::Sender& sender,
                                          std::chrono::nanoseconds now) {
  heldLines_.clear();
  heldLineEnds_.clear();
  holding_ = true;
  const std::size_t tries = std::min(sender.count, kMaxDecodesPerBatch);
  std::size_t tried = 0;
  bool applied = false;
  while (tried < tries && !applied) {
    const std::size_t i = batchPlan_.At(sender.begin + tried);
    ++tried;
    try {
      applied = ProcessPayload(batch.Data(i), batch.Size(i), now) == Fate::kApplied;
    } catch (...) {
      // As a single datagram would be: dropped, and the next one tried.
    }
    if (holding_) heldLineEnds_.push_back(heldLines_.size());
  }
  // Those not tried arrived all the same: a newer one stood in for them.
  counts_.superseded.fetch_add(sender.count - tried);
  for (std::size_t k = tried; k < sender.count; ++k) quality_.NoteSuperseded(now);
  holding_ = false;
  // The attempts went newest first; their lines go out oldest first.
  for (std::size_t attempt = heldLineEnds_.size(); attempt-- > 0;) {
    const std::size_t first = attempt == 0 ? 0 : heldLineEnds_[attempt - 1];
    for (std::size_t line = first; line < heldLineEnds_[attempt]; ++line) Write(heldLines_[line]);
  }
}

void DatagramPipeline::ReleaseCurrentAttempt() {
  if (!holding_) return;
  holding_ = false;
  const std::size_t first = heldLineEnds_.empty() ? 0 : heldLineEnds_.back();
  for (std::size_t line = first; line < heldLines_.size(); ++line) Write(heldLines_[line]);
  heldLines_.resize(first);
}

void DatagramPipeline::Log(const std::string& line) {
  if (holding_) {
    heldLines_.push_back(HeldLine{false, 0, line});
    return;
  }
  hub_.Log(line);
}

void DatagramPipeline::LogRepeating(std::uint64_t cause, const std::string& line) {
  if (holding_) {
    heldLines_.push_back(HeldLine{true, cause, line});
    return;
  }
  hub_.LogRepeating(cause, line);
}

void DatagramPipeline::LogRepeating(const std::string& line) {
  LogRepeating(handcast::RepeatLimiter::MaskedKeyOf(line), line);
}

void DatagramPipeline::Write(const HeldLine& line) {
  if (line.repeating) {
    hub_.LogRepeating(line.cause, line.text);
  } else {
    hub_.Log(line.text);
  }
}

DatagramPipeline::Fate DatagramPipeline::ProcessPayload(const uint8_t* bytes, std::size_t n,
                                                        std::chrono::nanoseconds now) {
  // What a large payload before this one grew goes back first, so that two
  // never add up.
  if (payloadBuffer_.capacity() > kLargePayload) std::vector<uint8_t>().swap(payloadBuffer_);
  if (payloadText_.capacity() > kLargePayload) std::string().swap(payloadText_);

  // The payload is decompressed (or, when it does not decompress, copied)
  // into payloadBuffer_ and copied into payloadText_, both keeping their
  // storage from the last datagram. A fresh block of payload size per
  // datagram costs twice: the parse that follows is about a tenth slower
  // (glibc's malloc then merges the blocks that the last document tree
  // left, which the parser would otherwise take again), and under Wine the
  // process grows for as long as the stream flows, about 3 MB a minute at
  // 5 actors, LZ4, 60 frames/s, while the heap's blocks in use stay the
  // same.
  //
  // A compressed payload longer than a document may be is refused before
  // it is decompressed: it would be refused once it was, after costing the
  // receive thread its whole length.
  using Outcome = LZ4Decompressor::Outcome;
  Outcome outcome = DecompressAt(bytes, n, 0);
  if (outcome == Outcome::kNotDecompressed && n > 8) {
    outcome = DecompressAt(bytes, n, kPrefixLength);
    if (outcome == Outcome::kNotDecompressed) ExplainCompressedStreamWithoutLibrary(bytes, n);
  }
  if (outcome == Outcome::kTooLong) {
    ReportFrameDocumentTooLong(&refusal_);
    LogRefusal();
    return Fate::kFailed;
  }
  if (outcome == Outcome::kNotDecompressed) payloadBuffer_.assign(bytes, bytes + n);

  if (payloadBuffer_.size() < kMinimumPayload) {
    LogRepeating("[Handcast] Invalid JSON data (too short)");
    return Fate::kFailed;
  }
  if (payloadBuffer_[0] != '{') {
    LogRepeating("[Handcast] Invalid JSON data (does not start with '{')");
    static constexpr const char* kDumpPrefix = "[Handcast] Binary data detected: ";
    std::string dump = kDumpPrefix;
    const std::size_t shown = std::min(kDumpBytes, payloadBuffer_.size());
    for (std::size_t i = 0; i < shown; ++i) {
      char group[4];
      std::snprintf(group, sizeof(group), "%02X ", static_cast<unsigned>(payloadBuffer_[i]));
      dump += group;
    }
    // The bytes are the sender's: one cause, whatever they are.
    LogRepeating(handcast::RepeatLimiter::KeyOf(kDumpPrefix), dump);
    return Fate::kFailed;
  }
  if (payloadBuffer_.size() > kLargePayload &&
      !CheckFrameDocumentLimits(
          std::string_view(reinterpret_cast<const char*>(payloadBuffer_.data()), payloadBuffer_.size()), &refusal_)) {
    LogRefusal();
    return Fate::kFailed;
  }
  // The fast decoder reads a little beyond the text; the padding lives in
  // payloadText_'s reused storage, so it costs no copy of the payload (nor,
  // reserved first, a second allocation when the text outgrows it).
  payloadText_.reserve(payloadBuffer_.size() + kFrameTextPadding);
  payloadText_.assign(reinterpret_cast<const char*>(payloadBuffer_.data()), payloadBuffer_.size());
  payloadText_.append(kFrameTextPadding, ' ');
  const std::string_view text(payloadText_.data(), payloadBuffer_.size());

  // The decoders take a frame in its default state; clearing the kept one
  // gives that without giving back the actor list's storage, which a fresh
  // frame would allocate again for every datagram.
  frame_.timestamp = 0;
  frame_.hasNewtons = false;
  frame_.actors.clear();
  if (!frameDecoder_.Decode(text, frame_, &refusal_)) {
    LogRefusal();
    return Fate::kFailed;
  }
  quality_.NoteFrame(now, frame_.timestamp);
  // Before detection: a frame from the past must not even move devices.
  const bool admitted = AdmitToTimeline(frame_.timestamp, text, now);
  PublishFigures(now);
  if (!admitted) return Fate::kDropped;
  if (frame_.hasNewtons) NoteV4Layout();
  ReleaseCurrentAttempt();
  hub_.TakeFrame(frame_);
  return Fate::kApplied;
}

bool DatagramPipeline::AdmitToTimeline(double timestamp, std::string_view text, std::chrono::nanoseconds now) {
  if (timestamp == 0) {
    dropping_ = false;
    return true;
  }
  bool reordered = false;
  if (timelineSet_) {
    if (timestamp < lastStamp_ - StampResolution(lastStamp_)) {
      reordered = true;
    } else if (timestamp == lastStamp_ && text == lastPayload_) {
      counts_.repeated.fetch_add(1);
      return false;
    }
  }
  if (reordered) {
    if (!dropping_) {
      dropping_ = true;
      droppingSince_ = now;
    }
    if (now - droppingSince_ < kNewTimelineAfter) {
      counts_.reordered.fetch_add(1);
      return false;
    }
    counts_.newTimelines.fetch_add(1);
    quality_.Restart();
    char line[160];
    std::snprintf(line, sizeof(line),
                  "[Handcast] The live stream's timestamps went back from %.3f s to %.3f s; following them from "
                  "there",
                  lastStamp_, timestamp);
    LogRepeating(handcast::RepeatLimiter::KeyOf("[Handcast] The live stream's timestamps went back"), line);
  }
  dropping_ = false;
  timelineSet_ = true;
  lastStamp_ = timestamp;
  lastPayload_.assign(text.data(), text.size());
  return true;
}

LZ4Decompressor::Outcome DatagramPipeline::DecompressAt(const uint8_t* bytes, std::size_t size, std::size_t offset) {
  using Outcome = LZ4Decompressor::Outcome;
  constexpr int32_t kLimit = static_cast<int32_t>(kMaxDocumentBytes);
  const Outcome outcome =
      LZ4Decompressor::DecompressWithin(bytes + offset, static_cast<int32_t>(size - offset), kLimit, payloadBuffer_);
  // A size too large is only believed of an LZ4 frame. Another program's
  // lz4 library may read a size from bytes that are no frame at all (one
  // that takes the first four bytes as a size header reads 1,668,490,875
  // from `{"sc`), and a plain or prefixed document must still get the
  // readings that follow.
  if (outcome == Outcome::kTooLong && !HasLz4MagicAt(bytes, size, offset)) return Outcome::kNotDecompressed;
  return outcome;
}

void DatagramPipeline::LogRefusal() {
  if (refusal_.line.empty()) return;
  // Motive shows the host log, not standard error: a stream whose every
  // frame is refused would otherwise give no device and no reason.
  LogRepeating(refusal_.cause, "[Handcast] " + refusal_.line);
  refusal_.line.clear();
}

void DatagramPipeline::ConfigureSenderFilter(const std::string& address) {
  filterSenders_ = false;
  senderNameUnresolved_ = false;
  allowedSenders_.clear();
  serverAddress_ = address;
  if (address.empty()) return;
  filterSenders_ = true;
  for (std::uint32_t resolved : handcast::platform::ResolveIPv4(address)) {
    allowedSenders_.push_back(handcast::platform::IPv4ToText(resolved));
  }
  if (allowedSenders_.empty()) {
    senderNameUnresolved_ = true;
    hub_.Log("[Handcast] \"Glove Server Address\" is \"" + address +
             "\", which does not name an IPv4 address this computer can resolve. No live-stream datagram is accepted "
             "until the setting names the Rokoko Studio computer (or is left empty to accept any sender) and this "
             "plug-in is loaded again.");
  }
}

bool DatagramPipeline::AcceptAddress(const std::string& address) {
  if (!filterSenders_) return true;
  const bool accepted = std::find(allowedSenders_.begin(), allowedSenders_.end(), address) != allowedSenders_.end();
  if (accepted) return true;
  if (std::find(listedSenders_.begin(), listedSenders_.end(), address) != listedSenders_.end()) return false;
  if (listedSenders_.size() >= kMaxListedSenders) {
    NoteMoreSenders();
    return false;
  }
  listedSenders_.push_back(address);
  if (senderNameUnresolved_) {
    Log("[Handcast] Ignoring datagrams from " + address + ": \"Glove Server Address\" (" + serverAddress_ +
        ") does not resolve to any address");
  } else {
    std::string expected;
    for (const std::string& allowed : allowedSenders_) {
      if (!expected.empty()) expected += ", ";
      expected += allowed;
    }
    Log("[Handcast] Ignoring datagrams from " + address + ": \"Glove Server Address\" names " + expected +
        "; set it to " + address + ", or leave it empty to accept any sender");
  }
  return false;
}

bool DatagramPipeline::FollowSender(const std::string& sender, std::chrono::nanoseconds now, std::uint64_t datagrams) {
  if (following_ && sender == followed_) {
    NoteGap(now);
    followedHeard_ = now;
    return true;
  }
  if (following_ && now - followedHeard_ < kSenderSilence) {
    counts_.ignored.fetch_add(datagrams);
    if (std::find(namedIgnored_.begin(), namedIgnored_.end(), sender) != namedIgnored_.end()) return false;
    if (namedIgnored_.size() >= kMaxListedSenders) {
      NoteMoreSenders();
      return false;
    }
    namedIgnored_.push_back(sender);
    Log("[Handcast] Ignoring datagrams from " + sender + " while receiving the live stream from " + followed_ +
        "; set \"Glove Server Address\" to choose");
    return false;
  }
  if (following_) {
    LogRepeating(handcast::RepeatLimiter::KeyOf("[Handcast] Now receiving the live stream from "),
                 "[Handcast] Now receiving the live stream from " + sender + "; " + followed_ +
                     " has sent nothing for " + SecondsText(now - followedHeard_) + " s");
  } else {
    Log("[Handcast] Receiving the live stream from " + sender);
  }
  NoteGap(now);
  following_ = true;
  followed_ = sender;
  followedHeard_ = now;
  // Another sender's timestamps say nothing about this one's.
  timelineSet_ = false;
  dropping_ = false;
  quality_.Restart();
  return true;
}

void DatagramPipeline::NoteGap(std::chrono::nanoseconds now) {
  const bool gap = heardAny_ && now - lastAccepted_ > kGap;
  heardAny_ = true;
  const std::chrono::nanoseconds silence = now - lastAccepted_;
  lastAccepted_ = now;
  if (!gap) return;
  LogRepeating(handcast::RepeatLimiter::KeyOf("[Handcast] No live-stream data for "),
               "[Handcast] No live-stream data for " + SecondsText(silence) + " s, until " +
                   SecondsText(now - loadedAt_) + " s after loading");
}

void DatagramPipeline::NoteMoreSenders() {
  if (moreSendersNoted_) return;
  moreSendersNoted_ = true;
  Log("[Handcast] More than " + std::to_string(kMaxListedSenders) +
      " computers have sent to UDP port 14043; further senders are not listed");
}

void DatagramPipeline::ExplainCompressedStreamWithoutLibrary(const uint8_t* bytes, std::size_t size) {
  if (compressedWithoutLibraryNoted_) return;
  if (!HasLz4MagicAt(bytes, size, 0) && !HasLz4MagicAt(bytes, size, kPrefixLength)) return;
  if (LZ4Decompressor::IsLoaded()) return;
  compressedWithoutLibraryNoted_ = true;
  Log("[Handcast] The live stream is LZ4-compressed, but no usable lz4 library was found (looked for: " +
      LZ4Decompressor::CandidatesText() +
      "), one that offers Unity_LZ4_uncompressSize and Unity_LZ4_decompress. Put lz4.dll beside the Handcast "
      "plug-in, or set Rokoko Studio's custom stream to plain JSON.");
}

void DatagramPipeline::NoteV4Layout() {
  if (v4LayoutNoted_) return;
  v4LayoutNoted_ = true;
  Log("[Handcast] Reading Rokoko Studio's JSON v4 layout (\"newtons\")");
}
