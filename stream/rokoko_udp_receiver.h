// RokokoUDPReceiver: the plug-in's input. It owns one IPv4 UDP socket bound to
// every local interface on port 14043 and one receive thread that hands each
// datagram, with the sender's address text, to a single data callback. Each
// time the socket turns readable the thread reads every datagram waiting on
// it (up to one DatagramBatch) before it hands any over; a batch callback
// sees them together, a data callback one after the other, in order. It only
// listens; it never sends, and it never retries anything by itself. Every
// failure is kept as the last error (for the owner's host log line) and written
// as one line to standard error.
//
// Thread contract: construction, Initialize, SetDataCallback, StartListening,
// StopListening, Close and destruction run on the owner's threads, one at a
// time. The receive thread runs the loop, the dispatch and the callback. The
// callback must never stop or destroy its own receiver (that would join the
// receive thread with itself). errorMutex guards lastError and keeps the error
// lines of one receiver whole; a process-wide mutex guards the socket library
// start-up count shared by all receivers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock.h"
#include "stream/datagram_batch.h"
#include "stream/stream_port.h"

// One datagram: its bytes exactly as received (never empty) and the sender's
// IPv4 address as dotted-decimal text, without the port. Called on the receive
// thread; the vector lives only for the duration of the call.
using DataCallback = std::function<void(const std::vector<uint8_t>&, const std::string&)>;

// The datagrams read at one wake-up, in arrival order (never empty), each
// with its sender's address and source port. Called
// on the receive thread; the batch lives only for the duration of the call.
using BatchCallback = std::function<void(const DatagramBatch&)>;

// The receive loop ended by itself (a select failure, a receive that keeps
// failing on a readable socket, or an exception in the loop), with the
// reason it reported. Called once, on the receive thread, as
// the loop's last act; never when StopListening ended the loop.
using LoopEndCallback = std::function<void(const std::string&)>;

class RokokoUDPReceiver {
 public:
  // A receive that fails this many times in a row on a readable socket, for
  // a reason of the system's own (not one any sender can cause: an overlong
  // datagram, an unreachable-port note, a datagram gone, a signal), all
  // within kReceiveFailureWindow, ends the loop as a failed select does.
  static constexpr int kReceiveFailuresInARow = 100;
  static constexpr int kReceiveFailureWindowMs = 1000;

  RokokoUDPReceiver() = default;
  RokokoUDPReceiver(const RokokoUDPReceiver&) = delete;
  RokokoUDPReceiver& operator=(const RokokoUDPReceiver&) = delete;

  // Stops and joins the receive thread, then closes the socket.
  ~RokokoUDPReceiver();

  // Takes a socket-library reference and opens the socket: bound to port
  // 14043 on every interface and non-blocking. Called once. False when any
  // step fails; the reason is then GetLastErrorMessage().
  bool Initialize();

  // Installs the callback for every delivered datagram. Call it before
  // StartListening; the receive thread reads it without a lock.
  void SetDataCallback(DataCallback callback);

  // Installs the callback for every batch of datagrams read at one wake-up,
  // in place of the data callback: a consumer that decodes only the newest
  // datagram of each sender uses it. Call it before StartListening.
  void SetBatchCallback(BatchCallback callback);

  // Installs the callback for a loop that ends by itself, so that the owner
  // can tell its user that no more data will come. Call it before
  // StartListening, like the data callback.
  void SetLoopEndCallback(LoopEndCallback callback);

  // Starts the receive thread on an initialised receiver. False (with the
  // reason as the last error) without a socket or while already listening.
  // Not to be called while an earlier receive thread is still unjoined.
  bool StartListening();

  // Asks the loop to stop and joins the receive thread; the loop notices
  // within one 100 ms wait. Does nothing when no thread is to be joined.
  void StopListening();

  // Asks the loop to stop without waiting for it: for the library's unload,
  // where joining could deadlock the system loader. The receiver must then
  // be let go, not destroyed (its thread was never joined).
  void RequestStop() { running.store(false); }

  // Closes the socket and gives back the socket-library reference. Call
  // StopListening first. Calling it again does nothing.
  void Close();

  std::string GetLastErrorMessage() const;

  // Why the last Initialize failed: the port could not be bound (another
  // program holds it, as a rule), or any other step. kNone after a success
  // or before any call. Owner only.
  enum class InitializeFailure { kNone, kPortNotBound, kOther };
  InitializeFailure LastInitializeFailure() const { return initializeFailure; }

  // True from a successful StartListening until the loop ends or is stopped.
  bool IsListening() const { return listening.load(); }

  // The local port the socket is bound to, or -1 without a bound socket.
  int BoundPort() const;

  // Number of receivers that currently hold a socket-library reference.
  static int WinsockRefCount();

  // Test hook: the port Initialize binds instead of 14043, process-wide; 0
  // binds an ephemeral port (see BoundPort), -1 turns the hook off. Tests run
  // in parallel, and only one of them at a time can own the fixed port.
  static void SetPortForTesting(int testPort);

 private:
  friend struct RokokoUDPReceiverTestAccess;

  void ReportError(const std::string& message);
  void ReceiveLoop();
  void DispatchBatch(const DatagramBatch& batch);

  // Opened and closed by the owner; read by the receive thread while it runs.
  SOCKET udpSocket = INVALID_SOCKET;

  // Owner only.
  std::thread receiveThread;

  // Receive thread only: the copy of each datagram handed to the callback,
  // reused so that a datagram costs no allocation of its size.
  std::vector<uint8_t> dispatchBuffer;

  // Atomic: written by the owner (start, stop) and by the receive thread when
  // its loop ends; read by both.
  std::atomic<bool> running{false};
  std::atomic<bool> listening{false};

  // Set by the owner before the receive thread starts; read by it.
  DataCallback dataCallback;
  BatchCallback batchCallback;
  LoopEndCallback loopEndCallback;

  // Guarded by errorMutex.
  mutable std::mutex errorMutex;
  std::string lastError;

  // Owner only, except bufferSize, which is fixed and read by the loop.
  int32_t port = kStreamPort;
  int32_t bufferSize = 65000;
  bool winsockStarted = false;
  InitializeFailure initializeFailure = InitializeFailure::kNone;
};
