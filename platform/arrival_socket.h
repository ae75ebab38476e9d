// ArrivalSocket: a bound UDP socket that tells, for every datagram it takes,
// when it arrived and the address it arrived at, as a capture file records
// them (handcast-stream --capture). The socket listens on its own port; it is
// not a sniffer and sees only what is sent to it.
//
// Where the times come from: Linux stamps each datagram in the kernel as it
// arrives (SO_TIMESTAMPNS); Windows (and Wine) gives no such stamp to a UDP
// socket that is not set up for hardware time stamping, so there the time is
// the system clock's precise reading taken as the receive returns, which is
// as close to the arrival as the reader is prompt: a few tenths of a
// millisecond under Wine on a quiet machine, more when the machine is so busy
// that the waiting reader is not woken at once. The destination address
// comes from IP_PKTINFO (recvmsg, WSARecvMsg), since the socket may listen on
// any address.
//
// Thread contract: one thread uses an instance. An open instance holds a
// reference on the socket library until it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/winsock.h"

namespace handcast::platform {

class ArrivalSocket {
 public:
  struct Arrival {
    std::size_t length = 0;         // bytes put into the buffer
    bool tooLong = false;           // longer than the buffer: cut, not to be kept
    std::uint32_t source = 0;       // network byte order
    std::uint16_t sourcePort = 0;   // host order
    std::uint32_t destination = 0;  // network byte order
    std::int64_t nanoseconds = 0;   // since the Unix epoch, system clock
  };

  ArrivalSocket() = default;
  ~ArrivalSocket();  // closes the socket
  ArrivalSocket(const ArrivalSocket&) = delete;
  ArrivalSocket& operator=(const ArrivalSocket&) = delete;

  // Binds `address` (network byte order; INADDR_ANY for every address) and
  // `port` (0: a free one, which Port() then tells), with a receive buffer
  // large enough for bursts of the stream. False, with ErrorText() and
  // nothing held, when the socket cannot be had or bound; AddressInUse()
  // tells that something else holds the port.
  bool Open(std::uint32_t address, std::uint16_t port);
  void Close();

  std::uint16_t Port() const { return port_; }
  bool AddressInUse() const { return addressInUse_; }
  const std::string& ErrorText() const { return error_; }

  // Waits at most `waitMs` (0: no wait) for a datagram and takes it into
  // `buffer` (`size` bytes) with what is known of its arrival. 1 when one
  // was taken, 0 when none came in time, -1 when the receive failed (an
  // interrupted wait, or an ICMP error queued on the socket: the socket
  // stays usable).
  int Receive(char* buffer, std::size_t size, int waitMs, Arrival& arrival);

 private:
  // The system's part of Open, on the bound socket: asks for arrival times
  // and destination addresses (without them a datagram is taken as sent to
  // the listening address, at the time it is read), and finds the receive
  // call. False with error_ set when there is no receive call to use.
  bool PrepareForArrivals();

  SOCKET socket_ = INVALID_SOCKET;
  bool started_ = false;
  bool addressInUse_ = false;
  bool kernelTimes_ = false;
  std::uint32_t address_ = 0;
  std::uint16_t port_ = 0;
  void* receiveMessage_ = nullptr;  // Windows: WSARecvMsg, looked up at Open
  std::string error_;
};

}  // namespace handcast::platform
