// The receive thread waits in select rather than blocking in the receive
// call, so that a stop request is noticed within one wait even when no
// datagram ever comes. Nothing here throws past a public operation or out of
// the receive thread: the plug-in runs inside the host process.
//
// FIXED: design. The tests pin the error lines written here word for word;
// change one with its test and a noted reason.
#include "stream/rokoko_udp_receiver.h"

#include <chrono>
#include <iostream>
#include <utility>

#include "util/repeat_limiter.h"

namespace {

constexpr long kSelectWaitMicroseconds = 100000;
constexpr const char* kErrorPrefix = "[RokokoUDPReceiver] Error: ";
// Room for the datagrams that arrive while the receive thread is busy or
// not running. The system's own size holds only a few large ones (Windows
// keeps 64 KB, one 5-actor LZ4 frame is 36 KB), so a stall of a few
// milliseconds would drop the next datagrams of a fast stream.
constexpr int kReceiveBufferBytes = 1 << 20;

// A socket that select calls readable but whose receive fails with one of
// the system's own errors, again and again, is as broken as one whose select
// fails: the loop would spin on it without a word. Enough such failures in a
// row, all within the window, end the loop so that its owner opens a new
// socket. A receive in between that works, or fails for a reason a sender
// can cause, starts the count again.
constexpr std::chrono::milliseconds kReceiveFailureWindow{RokokoUDPReceiver::kReceiveFailureWindowMs};

// Receive errors that any sender can cause at will, or that only say the
// datagram went elsewhere: a datagram longer than the buffer, the system's
// note that an earlier datagram's destination was unreachable (Windows
// reports it on the next receive), a datagram another reader took first, a
// signal. They are skipped and never count as a failing socket, so that no
// sender can make the plug-in reopen its socket.
bool IsSenderCausedReceiveError(int error) {
  return error == WSAEMSGSIZE || error == WSAECONNRESET || error == WSAEWOULDBLOCK || error == WSAEINTR;
}

// Winsock is started by the first receiver and cleaned up by the last one,
// whichever threads create and close them. The mutex makes "the count is 0,
// so start" and "the count fell to 0, so clean up" one step with the change.
// Both are constant-initialised, so they exist before any receiver can.
std::mutex winsockMutex;
std::atomic<int32_t> winsockRefCount{0};

std::atomic<int> portForTesting{-1};

// The standard-error lines of every receiver of the process: a receive loop
// that fails, and its successors opened again and again, say so at most once
// per cause per window.
handcast::RepeatLimiter& ErrorLineLimiter() {
  static handcast::RepeatLimiter limiter;
  return limiter;
}

}  // namespace

RokokoUDPReceiver::~RokokoUDPReceiver() {
  StopListening();
  Close();
}

bool RokokoUDPReceiver::Initialize() {
  port = kStreamPort;
  // Every return below but the last is a failure; the bind's says so itself.
  initializeFailure = InitializeFailure::kOther;
  const int testPort = portForTesting.load();
  if (testPort >= 0) port = testPort;

  try {
    {
      std::unique_lock<std::mutex> lock(winsockMutex);
      if (winsockRefCount.load() == 0) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
          lock.unlock();
          ReportError("WSAStartup failed");
          return false;
        }
      }
      winsockRefCount.fetch_add(1);
      winsockStarted = true;
    }

    udpSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (udpSocket == INVALID_SOCKET) {
      ReportError("Failed to create UDP socket");
      Close();
      return false;
    }

    // The send buffer, as the stream has always been set up.
    const int sendBufferSize = bufferSize;
    if (setsockopt(udpSocket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBufferSize),
                   static_cast<socklen_t>(sizeof(sendBufferSize))) == SOCKET_ERROR) {
      ReportError("Failed to set send buffer size");
      Close();
      return false;
    }
    // The receive buffer is asked for, not required: a system that grants
    // less (Linux caps it at net.core.rmem_max) keeps a working socket.
    const int receiveBufferSize = kReceiveBufferBytes;
    setsockopt(udpSocket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBufferSize),
               static_cast<socklen_t>(sizeof(receiveBufferSize)));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(udpSocket, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(sizeof(address))) ==
        SOCKET_ERROR) {
      initializeFailure = InitializeFailure::kPortNotBound;
      ReportError("Failed to bind to port " + std::to_string(port) + ". Port may be in use.");
      Close();
      return false;
    }

    u_long nonBlocking = 1;
    if (ioctlsocket(udpSocket, static_cast<long>(FIONBIO), &nonBlocking) == SOCKET_ERROR) {
      ReportError("Failed to set non-blocking mode");
      Close();
      return false;
    }
    initializeFailure = InitializeFailure::kNone;
    return true;
  } catch (...) {
    // What was taken so far stays until Close or destruction.
    ReportError("Exception during UDP initialization");
    return false;
  }
}

void RokokoUDPReceiver::SetDataCallback(DataCallback callback) { dataCallback = std::move(callback); }

void RokokoUDPReceiver::SetBatchCallback(BatchCallback callback) { batchCallback = std::move(callback); }

void RokokoUDPReceiver::SetLoopEndCallback(LoopEndCallback callback) { loopEndCallback = std::move(callback); }

bool RokokoUDPReceiver::StartListening() {
  if (udpSocket == INVALID_SOCKET) {
    ReportError("UDP socket not initialized");
    return false;
  }
  if (listening.load()) {
    ReportError("Already listening");
    return false;
  }
  running.exchange(true);
  listening.exchange(true);
  try {
    receiveThread = std::thread(&RokokoUDPReceiver::ReceiveLoop, this);
  } catch (...) {
    ReportError("Exception starting receive thread");
    running.exchange(false);
    listening.exchange(false);
    return false;
  }
  return true;
}

void RokokoUDPReceiver::StopListening() {
  running.exchange(false);
  listening.exchange(false);
  if (receiveThread.joinable()) {
    receiveThread.join();
    receiveThread = std::thread();
  }
}

void RokokoUDPReceiver::Close() {
  if (udpSocket != INVALID_SOCKET) {
    closesocket(udpSocket);
    udpSocket = INVALID_SOCKET;
  }
  if (winsockStarted) {
    std::lock_guard<std::mutex> lock(winsockMutex);
    if (winsockRefCount.fetch_sub(1) == 1) WSACleanup();
    winsockStarted = false;
  }
}

std::string RokokoUDPReceiver::GetLastErrorMessage() const {
  std::lock_guard<std::mutex> lock(errorMutex);
  return lastError;
}

int RokokoUDPReceiver::BoundPort() const {
  if (udpSocket == INVALID_SOCKET) return -1;
  sockaddr_in address{};
  socklen_t length = static_cast<socklen_t>(sizeof(address));
  if (getsockname(udpSocket, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR) return -1;
  return ntohs(address.sin_port);
}

int RokokoUDPReceiver::WinsockRefCount() { return winsockRefCount.load(); }

void RokokoUDPReceiver::SetPortForTesting(int testPort) { portForTesting.store(testPort); }

void RokokoUDPReceiver::ReportError(const std::string& message) {
  // Reports are made from catch handlers too, so a report that cannot be
  // stored (no memory) is dropped rather than thrown.
  try {
    std::lock_guard<std::mutex> lock(errorMutex);
    lastError = message;
    const handcast::RepeatLimiter::Verdict verdict =
        ErrorLineLimiter().Admit(handcast::RepeatLimiter::MaskedKeyOf(message));
    if (verdict.write) {
      char suffix[96];
      handcast::RepeatLimiter::FormatSuffix(verdict, suffix, sizeof(suffix));
      std::cerr << kErrorPrefix << message << suffix << std::endl;
    }
  } catch (...) {
  }
}

void RokokoUDPReceiver::ReceiveLoop() {
  try {
    DatagramBatch batch(static_cast<std::size_t>(bufferSize));
    int failuresInARow = 0;
    std::chrono::steady_clock::time_point firstFailure;
    bool failed = false;
    while (running.load() && !failed) {
      const int ready = handcast::platform::WaitReadable(udpSocket, kSelectWaitMicroseconds);
      if (ready > 0) {
        // Everything that waits is read before any of it is handed over, so
        // that a consumer running behind sees at once which datagrams a
        // newer one has made obsolete. At the stream's normal pace one
        // datagram waits, and the second read says there is no more.
        batch.Clear();
        for (std::size_t reads = 0; reads < DatagramBatch::kMaxDatagrams && !batch.Full(); ++reads) {
          sockaddr_in sender{};
          const int received = handcast::platform::ReceiveDatagram(udpSocket, reinterpret_cast<char*>(batch.Slot()),
                                                                   static_cast<int>(batch.SlotSize()), &sender);
          if (received == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) break;
            if (IsSenderCausedReceiveError(error)) {
              failuresInARow = 0;
              continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (failuresInARow == 0 || now - firstFailure > kReceiveFailureWindow) {
              failuresInARow = 0;
              firstFailure = now;
            }
            if (++failuresInARow >= kReceiveFailuresInARow) {
              ReportError("recvfrom() error: " + std::to_string(error) + " (" + std::to_string(failuresInARow) +
                          " times in a row)");
              failed = true;
            }
            // What was read before the failure is still handed over.
            break;
          }
          failuresInARow = 0;
          // An empty datagram is skipped without a word: anybody on the
          // network can send one.
          if (received == 0) continue;
          char senderText[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &sender.sin_addr, senderText, sizeof(senderText));
          batch.Commit(static_cast<std::size_t>(received), sender.sin_addr.s_addr, senderText, ntohs(sender.sin_port));
        }
        if (!batch.Empty()) DispatchBatch(batch);
      } else if (ready == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        // A signal delivered to this thread cut the wait short: no failure.
        if (error == WSAEINTR) continue;
        ReportError("select() error: " + std::to_string(error));
        break;
      }
    }
  } catch (...) {
    ReportError("Exception in receive thread");
  }
  listening.exchange(false);
  // Still running means nobody asked the loop to stop: it failed.
  if (running.load() && loopEndCallback) {
    try {
      loopEndCallback(GetLastErrorMessage());
    } catch (...) {
    }
  }
}

void RokokoUDPReceiver::DispatchBatch(const DatagramBatch& batch) {
  if (batchCallback) {
    try {
      batchCallback(batch);
    } catch (...) {
      ReportError("Exception in data callback");
    }
    return;
  }
  if (!dataCallback) return;
  for (std::size_t i = 0; i < batch.Count(); ++i) {
    try {
      dispatchBuffer.assign(batch.Data(i), batch.Data(i) + batch.Size(i));
      dataCallback(dispatchBuffer, std::string(batch.SenderText(i)));
    } catch (...) {
      ReportError("Exception in data callback");
    }
  }
}
