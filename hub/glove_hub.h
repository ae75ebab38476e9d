// GloveHub: the one object that ties the plug-in together. It owns the
// connection thread and, through it, the UDP receiver; runs the datagram
// pipeline on the receive thread (payload recovery, decoding, actor detection,
// finger conversion, validation); hands a device factory to the host the first
// time a hand shows up; and keeps the latest hand data per device id, which
// the devices' collection loops read.
//
// Threads and what they touch:
// - the host's thread: construction, teardown, and (through the entry points)
//   the unload sequence, which clears the connection flags, joins the
//   connection thread and calls Disconnect;
// - the connection thread: RunConnectionThread, Connect (replaces `receiver`),
//   and, once connected, the watch over the receiver, which opens a new one
//   when the receive loop ends on a socket failure;
// - the receive thread: the batch callback, ProcessDatagram(s) and
//   everything they call; the only user of `deviceIds`, `handedOverIds` and
//   the `pipeline` (hub/datagram_pipeline.h), which keeps the receive
//   thread's own state and hands its lines, its frames and its figures to
//   the hub through `pipelineLink`;
// - collection threads: read `connected`, `handData`, `streamTimes` and
//   `streamPort` through hub/hand_data_access.h, which the hub registers
//   while it lives.
// Locks: `handDataMutex` guards `handData` and `streamTimes` only and is never held across a
// host call, a log line or a conversion. `wakeMutex` guards the note that the
// receive loop failed; `receiverMutex` guards the `receiver` pointer where
// another thread reads it while the watch replaces it; both are annotated
// (util/annotated_mutex.h) for clang's -Wthread-safety. The repeat limiter of
// the host log has a lock of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frame/rokoko_frame.h"
#include "hub/datagram_pipeline.h"
#include "hub/device_factory_maker.h"
#include "hub/glove_device_info.h"
#include "hub/hand_data_access.h"
#include "pose/finger_rotation.h"
#include "pose/hand_data.h"
#include "stream/rokoko_udp_receiver.h"
#include "util/annotated_mutex.h"
#include "util/repeat_limiter.h"

namespace AnalogSystem {
class IDeviceManager;
}

class GloveHub {
 public:
  // The host setting that names the stream's sender.
  // FIXED: host. The host holds the setting under this name.
  static constexpr const char* kServerAddressSetting = "Glove Server Address";
  // Without a datagram this long after connecting, the hub says so in the log.
  static constexpr std::chrono::milliseconds kSilenceNotice{5000};
  // Environment variable: the least time in seconds between two host log
  // lines of one cause (5 unless set; 0 writes every line, for diagnosis).
  static constexpr const char* kLogRepeatSecondsVariable = "HANDCAST_LOG_REPEAT_SECONDS";
  // Pauses between rounds of attempts to listen again after the receive loop
  // failed: the first, doubled while the rounds fail, up to the longest.
  static constexpr std::chrono::milliseconds kFirstReopenPause{1000};
  static constexpr std::chrono::milliseconds kLongestReopenPause{30000};

  // Starts the connection thread, then registers the instance and its table
  // and pins the module: only a fully built hub is ever registered. Throws
  // std::system_error when the thread cannot be started; nothing is
  // registered or pinned then. `deviceManager` may be null (nothing is logged
  // then) and must stay alive until StopHostCalls or the end of teardown.
  // `makeFactory` makes the factory of every newly seen hand; null when none
  // is to be handed over.
  GloveHub(AnalogSystem::IDeviceManager* deviceManager, DeviceFactoryMaker makeFactory);

  // Stops and joins the threads, unregisters, empties the tables. Host thread
  // only.
  ~GloveHub();

  GloveHub(const GloveHub&) = delete;
  GloveHub& operator=(const GloveHub&) = delete;

  // The registered hub, or null. Set by construction, cleared by teardown.
  static std::atomic<GloveHub*> instance;

  // Connection (connection thread, and Disconnect on the host's thread).
  // Connect and Disconnect read `receiver` without its lock, which the
  // analysis cannot tell from a race: Connect runs on the connection thread,
  // the pointer's only writer, and Disconnect only once that thread is
  // joined. Connect's replacement of the pointer holds the lock.
  void RunConnectionThread();
  bool Connect() NO_THREAD_SAFETY_ANALYSIS;
  void Disconnect() NO_THREAD_SAFETY_ANALYSIS;

  // Joins the connection thread if it runs (host thread; never from the
  // connection thread itself). Attempts under way are finished; the watch
  // over the receiver that follows a successful one ends (tests call this to
  // wait for the attempts; unload clears the flags first).
  void JoinConnectionThread();

  // Pipeline (receive thread).
  // `sender`: the address; `port`: its source port (0 when not known).
  void ProcessDatagram(const std::vector<uint8_t>& bytes, const std::string& sender, std::uint16_t port = 0);
  // Every datagram that the receive thread read at one wake-up. One datagram
  // goes through ProcessDatagram. Of more, only the newest of each sender is
  // decoded (each is a whole scene), and an older one only when every newer
  // one of its sender failed to decode: a stream that arrives faster than it
  // decodes costs one decoding per sender and wake-up, not one per datagram.
  // The others still count as heard from their sender (the sender list, the
  // note that the stream has started).
  void ProcessDatagrams(const DatagramBatch& batch);
  void DetectActors(const RokokoFrame& frame);
  // True when `frame` names the actors of the last fully detected frame, in
  // the same order.
  bool SameActorsAsBefore(const RokokoFrame& frame) const;
  void DetectDevices();
  void AddHostDevice(const GloveDeviceInfo& info);
  void ProcessFrame(const RokokoFrame& frame);
  // `timestamp`: the frame's scene timestamp, which places the hand on the
  // stream's timeline (hub/hand_timeline.h).
  bool UpdateHandData(const RokokoActor& actor, std::uint64_t deviceId, std::int32_t side, double timestamp = 0);
  // pose/'s ConvertHandToLocalRotations, logging through the host when the
  // hub has one.
  void ConvertToLocalRotations(std::vector<FingerJointRotation>& rotations, const RokokoActor& actor,
                               std::int32_t side);

  // From now on the hub's threads and its teardown make no call into the
  // host (log lines, factories, settings); for a hub whose host manager may
  // be gone. Any thread.
  void StopHostCalls();

  // Asks the hub's threads to stop without waiting for them, for the system's
  // library unload, where joining threads could deadlock the loader: stops
  // the host calls, unregisters the instance and its table (so datagrams and
  // collection loops no longer reach it) and detaches the threads. The hub
  // must then be let go, not destroyed.
  void AbandonThreads();

  // For tests: the next construction fails as if the connection thread could
  // not be started.
  static void FailNextThreadStartForTesting();

  // For tests: how many hubs have asked to pin the module since the process
  // began (a pin cannot be undone, so a failed construction must not ask).
  static int ModulePinsForTesting();

  // For tests: how long the connection thread waits for the first datagram
  // before it explains the silence (kSilenceNotice unless changed); zero
  // turns the watch off.
  static void SetSilenceNoticeForTesting(std::chrono::milliseconds wait);

  // For tests: datagrams that a newer one of the same sender made obsolete
  // before they were decoded (receive thread; read it once that is idle).
  std::uint64_t SupersededDatagramsForTesting() const { return pipeline.SupersededDatagrams(); }

  // What the pipeline counted of the stream (atomics; any thread).
  const DatagramPipeline::Counts& StreamCounts() const { return pipeline.Counted(); }

  // For tests: the receiver's bound port (-1 without one).
  int ReceiverPortForTesting() const;

  // For tests: called on the connection thread with every pause it is about
  // to make between rounds of listening again; returns the time to wait in
  // its stead (the wait still ends at once on unload). Null waits as asked.
  using ReopenPause = std::chrono::milliseconds (*)(std::chrono::milliseconds requested);
  static void SetReopenPauseForTesting(ReopenPause pause);

  // For tests: attempts made since the attempts of the start failed
  // (connection thread; read it once that is idle or from the pause hook).
  std::uint64_t LateAttemptsForTesting() const { return lateAttempts.load(); }

  // The pause between two attempts while another program holds the port.
  static constexpr std::chrono::milliseconds kHeldPortPause{1000};

  // FIXED: design. The members below, in this order (the list of what is
  // fixed, docs/architecture.md). Public because the entry points, the
  // collection loops and the tests read them, as the host's classes do.

  // Owned; joined at teardown.
  std::thread connectionThread;

  // Connection thread only.
  std::uint32_t connectionAttempts = 0;
  std::uint32_t maxConnectionAttempts = 10;

  // Atomic: written by the connection thread, unload and teardown; read by
  // the collection loops without a lock.
  std::atomic<bool> connected{false};
  std::atomic<bool> keepConnecting{true};

  // Connection thread only.
  std::string serverAddress;

  // Receive thread only: ids registered by the latest detection.
  std::vector<std::uint64_t> deviceIds;
  // Receive thread only: one hand's rotations and finger chains while they
  // are converted, kept from hand to hand.
  std::vector<FingerJointRotation> handRotations;
  std::vector<FingerChain> fingerChains;

  // Actors remembered by name, each with the slot of its two device ids;
  // further names get no devices, so that a stream of ever new names can
  // neither flood the host with devices nor grow memory.
  static constexpr std::size_t kMaxActorSlots = 64;
  static constexpr std::size_t kNoActorSlot = static_cast<std::size_t>(-1);
  // Receive thread only: the slot of every actor name seen, and the slot of
  // each actor of the latest frame (kNoActorSlot: none).
  std::unordered_map<std::string, std::size_t> actorSlots;
  std::vector<std::size_t> frameActorSlots;
  // Receive thread only: the actors' names as the last fully detected frame
  // gave them, and their slots, for a frame that names the same actors.
  std::vector<std::string> lastActorNames;
  std::vector<std::size_t> lastFrameActorSlots;
  bool lastActorsValid = false;

  // Guarded by *handDataMutex.
  HandDataTable handData;
  // Guarded by *handDataMutex: when the stream last brought each id data
  // (StreamClock). Kept when detection starts over, so that a device whose
  // actor left the stream can still tell how long ago it last had data.
  StreamTimeTable streamTimes;
  // Guarded by *handDataMutex: the stream's figures, published by the
  // receive thread a few times a second.
  StreamFigures streamFigures;

  // Atomic, a StreamPort: written by the connection and receive threads,
  // read by the collection loops.
  std::atomic<int> streamPort{static_cast<int>(StreamPort::kOpening)};
  // Atomic, StreamClock nanoseconds (-1: never): when a decoded frame
  // without actors last arrived; written by the receive thread, read by the
  // collection loops, so that a device can tell a stream without actors from
  // no stream at all.
  std::atomic<std::int64_t> lastFrameWithoutActors{-1};

  // Replaced by Connect (connection thread), released by Disconnect (host
  // thread); the unload sequence joins the connection thread first, so the
  // two never overlap.
  std::unique_ptr<RokokoUDPReceiver> receiver GUARDED_BY(receiverMutex);

  // FIXED: design. Recursive because the hub's layout says so (the list of
  // what is fixed, docs/architecture.md): device code built against it may
  // take it again while holding it, and it stays so. No path of this library
  // needs that: every holder (the table write, detection starting over,
  // teardown, the two lookups of the collection loops) locks it for one
  // statement block and calls nothing that locks it again. A holder that did would be a bug the
  // recursion hides rather than a deadlock, which is why the blocks stay small.
  //
  // Not a handcast::Mutex, so handData and streamTimes carry no GUARDED_BY:
  // clang 14's analysis cannot express a recursive mutex taken again by its
  // holder, and the collection loops take this one through the registration
  // of hub/hand_data_access.h.
  std::unique_ptr<std::recursive_mutex> handDataMutex;

  // Not owned.
  AnalogSystem::IDeviceManager* deviceManager = nullptr;

  // Set at construction.
  DeviceFactoryMaker makeDeviceFactory = nullptr;

 private:
  // The manager, or null once StopHostCalls was called.
  AnalogSystem::IDeviceManager* Host() const;
  void Log(const std::string& line) const;
  // For a line that datagrams, frames or the stream's failures can repeat:
  // through the repeat limiter, under `cause` (see util/repeat_limiter.h).
  void LogRepeating(std::uint64_t cause, const std::string& line) const;
  // The same, keyed by the line before its first quote, without digits
  // (RepeatLimiter::MaskedKeyOf).
  void LogRepeating(const std::string& line) const;
  // Inside a catch block, for the exception being handled: a standard one as
  // `prefix` and its message, keyed by its type (its text may be anything a
  // host or library put in it), any other as `unknownLine`.
  void LogCaughtException(const char* prefix, const char* unknownLine) const;
  // Reads the server-address setting; false when the host has no such
  // setting. Connection thread only.
  bool ReadServerAddressSetting(std::string& text) const;
  void WaitForFirstDatagram();
  // After connecting: waits for the receive loop to fail, then opens a new
  // receiver, again and again, until unload or JoinConnectionThread.
  void WatchReceiver();
  // One round of attempts, like the first connection's; quiet.
  bool ReopenReceiver();
  // After the attempts of the start failed: says once that it keeps trying,
  // then tries quietly, once a second while the port is held by another
  // program, with the watch's growing pauses for any other failure, until a
  // receiver listens (true) or the hub stops (false).
  bool ListenOnceThePortOpens();
  // Waits `pause` unless the watch is to end; false when it is.
  bool PauseWatch(std::chrono::milliseconds pause);
  bool WatchEnding() const { return !keepConnecting.load() || watchEnding.load(); }
  // The receive loop ended by itself (receive thread).
  void NoteReceiveLoopEnded(const std::string& reason);
  // A datagram came from `sender` (receive thread): the first one ends the
  // wait for the stream, or follows up its silence notice.
  void NoteDatagramArrived(const std::string& sender);
  void WakeConnectionThread();

  // Receive thread only: every id ever handed to the host by this hub, so
  // that an id coming back after a gap in the stream gets no second device.
  std::unordered_set<std::uint64_t> handedOverIds;

  // The hub as the pipeline sees it: its lines, the arrival note, the frames
  // it applies (detection, then the hand data update) and its figures come
  // in here. A member rather than a base, so that the hub itself keeps no
  // virtual operation.
  class PipelineLink final : public DatagramPipeline::Hub {
   public:
    explicit PipelineLink(GloveHub& hub) : hub_(hub) {}
    void Log(const std::string& line) override;
    void LogRepeating(std::uint64_t cause, const std::string& line) override;
    void NoteDatagramArrived(const std::string& sender) override;
    void TakeFrame(const RokokoFrame& frame) override;
    void PublishFigures(const StreamFigures& figures) override;

   private:
    GloveHub& hub_;
  };
  PipelineLink pipelineLink{*this};
  // The receive thread's own state and work (the sender filter is set by the
  // connection thread before the receiver starts).
  DatagramPipeline pipeline{pipelineLink};

  // Whether the stream has started: kStreamWaiting until the first datagram
  // (receive thread) or the silence notice (connection thread) moves it on;
  // whichever comes second knows what the other did.
  static constexpr int kStreamWaiting = 0;
  static constexpr int kStreamSilenceNoted = 1;
  static constexpr int kStreamFlowing = 2;
  std::atomic<int> streamState{kStreamWaiting};
  // Set by Connect when its last failure was a taken port.
  bool lastFailureWasBind = false;
  // Connection thread only: while reopening, Connect writes no lines.
  bool quietConnect = false;

  // Connection thread (written), tests (read): see LateAttemptsForTesting.
  std::atomic<std::uint64_t> lateAttempts{0};

  // Set by JoinConnectionThread: the watch over the receiver ends.
  std::atomic<bool> watchEnding{false};
  // Guarded by wakeMutex: the receive loop has failed, and why.
  bool receiveLoopEnded GUARDED_BY(wakeMutex) = false;
  std::string receiveLoopEndReason GUARDED_BY(wakeMutex);
  // Guards the `receiver` pointer where a thread other than the connection
  // thread reads it while the watch may replace it.
  mutable handcast::Mutex receiverMutex;

  // Host log lines that can repeat; thread-safe.
  mutable handcast::RepeatLimiter logLimiter;

  // Atomic: set once by StopHostCalls (any thread), read before every host
  // call.
  std::atomic<bool> hostCallsStopped{false};

  // Wakes the connection thread from its wait for the first datagram.
  handcast::Mutex wakeMutex;
  std::condition_variable wake;
};
