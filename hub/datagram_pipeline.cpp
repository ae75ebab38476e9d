// The datagram pipeline (see hub/datagram_pipeline.h), and the hub's entry
// points into it.
#include "hub/datagram_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/document_limits.h"
#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "hub/glove_hub.h"
#include "platform/winsock.h"
#include "stream/lz4_decompressor.h"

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

}  // namespace

void GloveHub::ProcessDatagram(const std::vector<uint8_t>& bytes, const std::string& sender) {
  pipeline.ProcessDatagram(bytes.data(), bytes.size(), sender);
}

void GloveHub::ProcessDatagrams(const DatagramBatch& batch) { pipeline.ProcessDatagrams(batch); }

void DatagramPipeline::ProcessDatagram(const uint8_t* bytes, std::size_t size, const std::string& sender) {
  try {
    hub_.NoteDatagramArrived(sender);
    if (!AcceptSender(sender)) return;
    ProcessPayload(bytes, size);
  } catch (...) {
    // A datagram that fails here is dropped; the receiver goes on with the next.
  }
}

void DatagramPipeline::ProcessDatagrams(const DatagramBatch& batch) {
  try {
    const std::size_t count = batch.Count();
    if (count == 0) return;
    // At the stream's normal pace a batch holds one datagram, and this is
    // ProcessDatagram.
    batchSender_.assign(batch.SenderText(0));
    hub_.NoteDatagramArrived(batchSender_);
    batchSenders_.clear();
    for (std::size_t i = 0; i < count; ++i) batchSenders_.push_back(batch.SenderAddress(i));
    batchPlan_.Make(batchSenders_.data(), count);
    for (const NewestFirstPlan::Sender& sender : batchPlan_.Senders()) {
      const std::size_t newest = batchPlan_.At(sender.begin);
      batchSender_.assign(batch.SenderText(newest));
      if (!AcceptSender(batchSender_)) continue;
      if (sender.count == 1) {
        ProcessPayload(batch.Data(newest), batch.Size(newest));
        continue;
      }
      ProcessNewestFirst(batch, sender);
    }
  } catch (...) {
    // What is left of a batch that fails here is dropped; the receiver goes
    // on with the next.
  }
  holdingThread_.store(std::thread::id());
}

void DatagramPipeline::ProcessNewestFirst(const DatagramBatch& batch, const NewestFirstPlan::Sender& sender) {
  heldLines_.clear();
  heldLineEnds_.clear();
  holdingThread_.store(std::this_thread::get_id());
  for (std::size_t k = 0; k < sender.count; ++k) {
    const std::size_t i = batchPlan_.At(sender.begin + k);
    bool decoded = false;
    try {
      decoded = ProcessPayload(batch.Data(i), batch.Size(i));
    } catch (...) {
      // As a single datagram would be: dropped, and the next one tried.
    }
    heldLineEnds_.push_back(heldLines_.size());
    if (decoded) {
      supersededDatagrams_ += sender.count - k - 1;
      break;
    }
  }
  holdingThread_.store(std::thread::id());
  // The attempts went newest first; their lines go out oldest first.
  for (std::size_t attempt = heldLineEnds_.size(); attempt-- > 0;) {
    const std::size_t first = attempt == 0 ? 0 : heldLineEnds_[attempt - 1];
    for (std::size_t line = first; line < heldLineEnds_[attempt]; ++line) {
      const HeldLine& held = heldLines_[line];
      if (held.repeating) {
        hub_.LogRepeating(held.cause, held.text);
      } else {
        hub_.Log(held.text);
      }
    }
  }
}

bool DatagramPipeline::ProcessPayload(const uint8_t* bytes, std::size_t n) {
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
    return false;
  }
  if (outcome == Outcome::kNotDecompressed) payloadBuffer_.assign(bytes, bytes + n);

  if (payloadBuffer_.size() < kMinimumPayload) {
    hub_.LogRepeating("[Handcast] Invalid JSON data (too short)");
    return false;
  }
  if (payloadBuffer_[0] != '{') {
    hub_.LogRepeating("[Handcast] Invalid JSON data (does not start with '{')");
    static constexpr const char* kDumpPrefix = "[Handcast] Binary data detected: ";
    std::string dump = kDumpPrefix;
    const std::size_t shown = std::min(kDumpBytes, payloadBuffer_.size());
    for (std::size_t i = 0; i < shown; ++i) {
      char group[4];
      std::snprintf(group, sizeof(group), "%02X ", static_cast<unsigned>(payloadBuffer_[i]));
      dump += group;
    }
    // The bytes are the sender's: one cause, whatever they are.
    hub_.LogRepeating(handcast::RepeatLimiter::KeyOf(kDumpPrefix), dump);
    return false;
  }
  if (payloadBuffer_.size() > kLargePayload &&
      !CheckFrameDocumentLimits(
          std::string_view(reinterpret_cast<const char*>(payloadBuffer_.data()), payloadBuffer_.size()), &refusal_)) {
    LogRefusal();
    return false;
  }
  // The fast decoder reads a little beyond the text; the padding lives in
  // payloadText_'s reused storage, so it costs no copy of the payload (nor,
  // reserved first, a second allocation when the text outgrows it).
  payloadText_.reserve(payloadBuffer_.size() + kFrameTextPadding);
  payloadText_.assign(reinterpret_cast<const char*>(payloadBuffer_.data()), payloadBuffer_.size());
  payloadText_.append(kFrameTextPadding, ' ');
  const std::string_view text(payloadText_.data(), payloadBuffer_.size());

  RokokoFrame frame{};
  if (!frameDecoder_.Decode(text, frame, &refusal_)) {
    LogRefusal();
    return false;
  }
  if (frame.hasNewtons) NoteV4Layout();
  hub_.DetectActors(frame);
  if (hub_.deviceIds.empty()) hub_.DetectDevices();
  hub_.ProcessFrame(frame);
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
  hub_.LogRepeating(refusal_.cause, "[Handcast] " + refusal_.line);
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

bool DatagramPipeline::AcceptSender(const std::string& sender) {
  const bool accepted =
      !filterSenders_ || std::find(allowedSenders_.begin(), allowedSenders_.end(), sender) != allowedSenders_.end();
  if (std::find(listedSenders_.begin(), listedSenders_.end(), sender) != listedSenders_.end()) return accepted;
  if (listedSenders_.size() >= GloveHub::kMaxListedSenders) {
    if (!moreSendersNoted_) {
      moreSendersNoted_ = true;
      hub_.Log("[Handcast] More than " + std::to_string(GloveHub::kMaxListedSenders) +
               " computers have sent to UDP port 14043; further senders are not listed");
    }
    return accepted;
  }
  listedSenders_.push_back(sender);
  if (accepted) {
    hub_.Log("[Handcast] Receiving the live stream from " + sender);
  } else if (senderNameUnresolved_) {
    hub_.Log("[Handcast] Ignoring datagrams from " + sender + ": \"Glove Server Address\" (" + serverAddress_ +
             ") does not resolve to any address");
  } else {
    std::string expected;
    for (const std::string& allowed : allowedSenders_) {
      if (!expected.empty()) expected += ", ";
      expected += allowed;
    }
    hub_.Log("[Handcast] Ignoring datagrams from " + sender + ": \"Glove Server Address\" names " + expected +
             "; set it to " + sender + ", or leave it empty to accept any sender");
  }
  return accepted;
}

void DatagramPipeline::ExplainCompressedStreamWithoutLibrary(const uint8_t* bytes, std::size_t size) {
  if (compressedWithoutLibraryNoted_) return;
  if (!HasLz4MagicAt(bytes, size, 0) && !HasLz4MagicAt(bytes, size, kPrefixLength)) return;
  if (LZ4Decompressor::IsLoaded()) return;
  compressedWithoutLibraryNoted_ = true;
  hub_.Log("[Handcast] The live stream is LZ4-compressed, but no usable lz4 library was found (looked for: " +
           LZ4Decompressor::CandidatesText() +
           "), one that offers Unity_LZ4_uncompressSize and Unity_LZ4_decompress. Put lz4.dll beside the Handcast "
           "plug-in, or set Rokoko Studio's custom stream to plain JSON.");
}

void DatagramPipeline::NoteV4Layout() {
  if (v4LayoutNoted_) return;
  v4LayoutNoted_ = true;
  hub_.Log("[Handcast] Reading Rokoko Studio's JSON v4 layout (\"newtons\")");
}

bool DatagramPipeline::HoldLine(bool repeating, std::uint64_t cause, const std::string& text) const {
  if (holdingThread_.load() != std::this_thread::get_id()) return false;
  heldLines_.push_back(HeldLine{repeating, cause, text});
  return true;
}
