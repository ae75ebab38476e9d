// The datagram pipeline: what happens to every datagram of the live stream,
// on the receive thread. Payload recovery (LZ4, LZ4 behind a 7-byte prefix,
// or the bytes as they came), the plausibility checks, decoding, detection
// and the hand data update; plus the sender filter and the set-up
// diagnostics that explain to a technician why nothing useful arrives.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/document_limits.h"
#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "hub/glove_hub.h"
#include "stream/lz4_decompressor.h"

namespace {

constexpr std::size_t kPrefixLength = 7;
// A payload above this size is checked against the document limits before it
// is copied into the text, and the buffers it grew are given back when the
// next datagram comes: no real frame comes near it. Real frames keep their
// storage from one datagram to the next.
constexpr std::size_t kLargePayload = 1 << 20;
constexpr std::size_t kDumpBytes = 20;
constexpr std::size_t kMinimumPayload = 10;
constexpr uint8_t kLz4FrameMagic[4] = {0x04, 0x22, 0x4D, 0x18};

bool HasLz4MagicAt(const uint8_t* bytes, std::size_t size, std::size_t offset) {
  return size >= offset + sizeof(kLz4FrameMagic) &&
         std::memcmp(bytes + offset, kLz4FrameMagic, sizeof(kLz4FrameMagic)) == 0;
}

}  // namespace

void GloveHub::ProcessDatagram(const std::vector<uint8_t>& bytes, const std::string& sender) {
  try {
    if (streamState.load() != kStreamFlowing) NoteFirstDatagrams(sender);
    if (!AcceptSender(sender)) return;
    ProcessPayload(bytes.data(), bytes.size());
  } catch (...) {
    // A datagram that fails here is dropped; the receiver goes on with the next.
  }
}

void GloveHub::ProcessDatagrams(const DatagramBatch& batch) {
  try {
    const std::size_t count = batch.Count();
    if (count == 0) return;
    // At the stream's normal pace a batch holds one datagram, and this is
    // ProcessDatagram.
    batchSender.assign(batch.SenderText(0));
    if (streamState.load() != kStreamFlowing) NoteFirstDatagrams(batchSender);
    batchSenders.clear();
    for (std::size_t i = 0; i < count; ++i) batchSenders.push_back(batch.SenderAddress(i));
    batchPlan.Make(batchSenders.data(), count);
    for (const NewestFirstPlan::Sender& sender : batchPlan.Senders()) {
      const std::size_t newest = batchPlan.At(sender.begin);
      batchSender.assign(batch.SenderText(newest));
      if (!AcceptSender(batchSender)) continue;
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
  heldLinesThread.store(std::thread::id());
}

void GloveHub::ProcessNewestFirst(const DatagramBatch& batch, const NewestFirstPlan::Sender& sender) {
  heldLines.clear();
  heldLineEnds.clear();
  heldLinesThread.store(std::this_thread::get_id());
  for (std::size_t k = 0; k < sender.count; ++k) {
    const std::size_t i = batchPlan.At(sender.begin + k);
    bool decoded = false;
    try {
      decoded = ProcessPayload(batch.Data(i), batch.Size(i));
    } catch (...) {
      // As a single datagram would be: dropped, and the next one tried.
    }
    heldLineEnds.push_back(heldLines.size());
    if (decoded) {
      supersededDatagrams += sender.count - k - 1;
      break;
    }
  }
  heldLinesThread.store(std::thread::id());
  // The attempts went newest first; their lines go out oldest first.
  for (std::size_t attempt = heldLineEnds.size(); attempt-- > 0;) {
    const std::size_t first = attempt == 0 ? 0 : heldLineEnds[attempt - 1];
    for (std::size_t line = first; line < heldLineEnds[attempt]; ++line) {
      const HeldLine& held = heldLines[line];
      if (held.repeating) {
        LogRepeating(held.cause, held.text);
      } else {
        Log(held.text);
      }
    }
  }
}

bool GloveHub::ProcessPayload(const uint8_t* bytes, std::size_t n) {
  // What a large payload before this one grew goes back first, so that two
  // never add up.
  if (payloadBuffer.capacity() > kLargePayload) std::vector<uint8_t>().swap(payloadBuffer);
  if (payloadText.capacity() > kLargePayload) std::string().swap(payloadText);

  // The payload is decompressed (or, when it does not decompress, copied)
  // into payloadBuffer and copied into payloadText, both keeping their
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
  constexpr int32_t kLimit = static_cast<int32_t>(kMaxDocumentBytes);
  Outcome outcome = LZ4Decompressor::DecompressWithin(bytes, static_cast<int32_t>(n), kLimit, payloadBuffer);
  if (outcome == Outcome::kNotDecompressed && n > 8) {
    outcome = LZ4Decompressor::DecompressWithin(bytes + kPrefixLength, static_cast<int32_t>(n - kPrefixLength),
                                                kLimit, payloadBuffer);
    if (outcome == Outcome::kNotDecompressed) ExplainCompressedStreamWithoutLibrary(bytes, n);
  }
  if (outcome == Outcome::kTooLong) {
    ReportFrameDocumentTooLong();
    return false;
  }
  if (outcome == Outcome::kNotDecompressed) payloadBuffer.assign(bytes, bytes + n);

  if (payloadBuffer.size() < kMinimumPayload) {
    LogRepeating("[Handcast] Invalid JSON data (too short)");
    return false;
  }
  if (payloadBuffer[0] != '{') {
    LogRepeating("[Handcast] Invalid JSON data (does not start with '{')");
    static constexpr const char* kDumpPrefix = "[Handcast] Binary data detected: ";
    std::string dump = kDumpPrefix;
    const std::size_t shown = std::min(kDumpBytes, payloadBuffer.size());
    for (std::size_t i = 0; i < shown; ++i) {
      char group[4];
      std::snprintf(group, sizeof(group), "%02X ", static_cast<unsigned>(payloadBuffer[i]));
      dump += group;
    }
    // The bytes are the sender's: one cause, whatever they are.
    LogRepeating(handcast::RepeatLimiter::KeyOf(kDumpPrefix), dump);
    return false;
  }
  if (payloadBuffer.size() > kLargePayload &&
      !CheckFrameDocumentLimits(std::string_view(reinterpret_cast<const char*>(payloadBuffer.data()),
                                                 payloadBuffer.size()))) {
    return false;
  }
  // The fast decoder reads a little beyond the text; the padding lives in
  // payloadText's reused storage, so it costs no copy of the payload (nor,
  // reserved first, a second allocation when the text outgrows it).
  payloadText.reserve(payloadBuffer.size() + kFrameTextPadding);
  payloadText.assign(reinterpret_cast<const char*>(payloadBuffer.data()), payloadBuffer.size());
  payloadText.append(kFrameTextPadding, ' ');
  const std::string_view text(payloadText.data(), payloadBuffer.size());

  RokokoFrame frame{};
  if (!frameDecoder.Decode(text, frame)) return false;
  if (frame.hasNewtons) NoteV4Layout();
  DetectActors(frame);
  if (deviceIds.empty()) DetectDevices();
  ProcessFrame(frame);
  return true;
}

void GloveHub::NoteFirstDatagrams(const std::string& sender) {
  int state = streamState.load();
  while (state != kStreamFlowing && !streamState.compare_exchange_weak(state, kStreamFlowing)) {
  }
  if (state == kStreamWaiting) {
    WakeConnectionThread();
  } else if (state == kStreamSilenceNoted) {
    Log("[Handcast] Datagrams are now arriving on UDP port 14043, from " + sender);
  }
}

bool GloveHub::AcceptSender(const std::string& sender) {
  const bool accepted =
      !filterSenders || std::find(allowedSenders.begin(), allowedSenders.end(), sender) != allowedSenders.end();
  if (std::find(listedSenders.begin(), listedSenders.end(), sender) != listedSenders.end()) return accepted;
  if (listedSenders.size() >= kMaxListedSenders) {
    if (!moreSendersNoted) {
      moreSendersNoted = true;
      Log("[Handcast] More than " + std::to_string(kMaxListedSenders) +
          " computers have sent to UDP port 14043; further senders are not listed");
    }
    return accepted;
  }
  listedSenders.push_back(sender);
  if (accepted) {
    Log("[Handcast] Receiving the live stream from " + sender);
  } else if (senderNameUnresolved) {
    Log("[Handcast] Ignoring datagrams from " + sender + ": \"Glove Server Address\" (" + serverAddress +
        ") does not resolve to any address");
  } else {
    std::string expected;
    for (const std::string& allowed : allowedSenders) {
      if (!expected.empty()) expected += ", ";
      expected += allowed;
    }
    Log("[Handcast] Ignoring datagrams from " + sender + ": \"Glove Server Address\" names " + expected +
        "; set it to " + sender + ", or leave it empty to accept any sender");
  }
  return accepted;
}

void GloveHub::ExplainCompressedStreamWithoutLibrary(const uint8_t* bytes, std::size_t size) {
  if (compressedWithoutLibraryNoted) return;
  if (!HasLz4MagicAt(bytes, size, 0) && !HasLz4MagicAt(bytes, size, kPrefixLength)) return;
  if (LZ4Decompressor::IsLoaded()) return;
  compressedWithoutLibraryNoted = true;
  Log("[Handcast] The live stream is LZ4-compressed, but no usable lz4 library was found (looked for: " +
      LZ4Decompressor::CandidatesText() +
      "), one that offers Unity_LZ4_uncompressSize and Unity_LZ4_decompress. Put lz4.dll beside the Handcast "
      "plug-in, or set Rokoko Studio's custom stream to plain JSON.");
}

void GloveHub::NoteV4Layout() {
  if (v4LayoutNoted) return;
  v4LayoutNoted = true;
  Log("[Handcast] Reading Rokoko Studio's JSON v4 layout (\"newtons\")");
}
