// DatagramBatch: the datagrams that were waiting on the receiver's socket at
// one wake-up of its receive thread, in the order they arrived, each with its
// sender's IPv4 address and source port. The receive thread reads them all before it hands
// any over, so that a consumer that cannot keep up with the stream can tell
// which datagrams a newer one of the same sender has made obsolete (every
// datagram of the live stream is a whole scene).
//
// Storage is one block reserved once: a batch holds at most kMaxDatagrams
// datagrams and ends when the block has no room left for one more of the
// largest size, so that reading what waits never costs an allocation and
// never grows without bound, whatever the senders do.
//
// Thread contract: one thread fills and reads a batch (the receive thread);
// consumers see it only for the duration of the callback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class DatagramBatch {
 public:
  static constexpr std::size_t kMaxDatagrams = 256;
  // Room for the datagrams of one batch: sixteen of the largest size the
  // receiver takes, about thirty of a 5-actor LZ4 stream.
  static constexpr std::size_t kBlockBytes = 16 * 65536;

  // `largestDatagram`: the receive buffer's size, which every slot handed to
  // the socket must have.
  explicit DatagramBatch(std::size_t largestDatagram)
      : largest_(largestDatagram), block_(kBlockBytes + largestDatagram) {
    entries_.reserve(kMaxDatagrams);
  }

  std::size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }

  const std::uint8_t* Data(std::size_t i) const { return block_.data() + entries_[i].offset; }
  std::size_t Size(std::size_t i) const { return entries_[i].length; }
  // The sender's address in network byte order, for telling senders apart.
  std::uint32_t SenderAddress(std::size_t i) const { return entries_[i].address; }
  // The sender's address as dotted-decimal text, without the port.
  std::string_view SenderText(std::size_t i) const {
    return std::string_view(entries_[i].text.data(), entries_[i].textLength);
  }
  // The sender's source port (host byte order; 0 when not known).
  std::uint16_t SenderPort(std::size_t i) const { return entries_[i].port; }
  // Address and port in one key: a sender is both, since a Studio that
  // restarts on the same computer sends from a new port.
  std::uint64_t SenderKey(std::size_t i) const {
    return (static_cast<std::uint64_t>(entries_[i].address) << 16) | entries_[i].port;
  }

  // Filling (receive thread). Slot() is where the next datagram is to be
  // received, with room for the largest one; Commit keeps it.
  bool Full() const { return entries_.size() >= kMaxDatagrams || block_.size() - used_ < largest_; }
  std::uint8_t* Slot() { return block_.data() + used_; }
  std::size_t SlotSize() const { return largest_; }
  void Commit(std::size_t length, std::uint32_t address, std::string_view text, std::uint16_t port = 0) {
    Entry entry;
    entry.offset = used_;
    entry.length = length;
    entry.address = address;
    entry.port = port;
    entry.textLength = text.size() < entry.text.size() ? text.size() : entry.text.size();
    for (std::size_t k = 0; k < entry.textLength; ++k) entry.text[k] = text[k];
    entries_.push_back(entry);
    used_ += length;
  }
  void Clear() {
    entries_.clear();
    used_ = 0;
  }

 private:
  struct Entry {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::array<char, 16> text{};  // "255.255.255.255" without its terminator
    std::size_t textLength = 0;
  };

  std::size_t largest_;
  std::vector<std::uint8_t> block_;
  std::size_t used_ = 0;
  std::vector<Entry> entries_;
};
