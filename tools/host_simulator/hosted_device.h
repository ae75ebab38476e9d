// HostedDevice: one device that the simulator created from a factory the
// plug-in handed over, driven the way Motive drives it: CreateDevice, manager
// and factory made known, Configure, the rate, enabled, data state
// "receiving", StartCapture; at the end StopCapture; then destroyed, while the
// plug-in library is still loaded.
//
// It copies each committed frame out of the host's frame ring when the host
// tells of its commit (a commit listener, called on the device's own
// thread before it can write the next frame), so that no frame is lost
// however long the main thread takes between two reads; ReadFrames hands
// the copied frames on, every frame once, in commit order. Frames are lost
// only when kMaxUnreadFrames of them wait unread (a main thread stalled for
// a minute); they are counted, never invented.
//
// Thread contract: the simulator's main thread makes every call. The commit
// listener runs on the threads that commit frames (the device's own, or the
// main thread inside StartCapture) and touches only the members guarded by
// copiedMutex.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/device.h"
#include "host/device_factory.h"
#include "host/device_manager.h"
#include "tools/hand_view/stream_status_reading.h"
#include "tools/host_simulator/frame_recorder.h"
#include "util/annotated_mutex.h"

namespace handcast::desk {

constexpr int kJointCount = 15;
constexpr int kDeviceLogLinesPerSecond = 2;
// Frames one device may have waiting for ReadFrames: more than a minute at
// 240 frames per second, about 4 MB of 60 channels.
constexpr int kMaxUnreadFrames = 16384;

class HostedDevice {
 public:
  explicit HostedDevice(AnalogSystem::IDeviceFactory* factory);
  // Destroys the device (its code is the plug-in's, so before the library is
  // freed).
  ~HostedDevice();

  HostedDevice(const HostedDevice&) = delete;
  HostedDevice& operator=(const HostedDevice&) = delete;

  // The host's start sequence at `rateHz`; `nowMs` on the manager's clock.
  // Problems go into `problems`, one sentence each; the first fatal one ends
  // the sequence. True when capture was started and reported success.
  bool Start(AnalogSystem::IDeviceManager* manager, double rateHz, double nowMs, std::vector<std::string>& problems);

  // StopCapture, if StartCapture was called (whatever it returned).
  void Stop(double nowMs);

  // Notes a gap since the data the last reading told of.
  void NoteDropouts(const StreamStatusReading& reading, double nowMs);

  // Hands on the frames committed since the last read: records them and
  // keeps the newest for the view; reads the device's stream status.
  void ReadFrames(FrameRecorder& recorder, double originMs, double nowMs);

  // The device's "Stream Status", when it has one in the form of
  // stream_status_reading.h, as last read.
  bool HasStreamStatus() const { return hasStreamStatus; }
  const StreamStatusReading& Stream() const { return stream; }
  // Milliseconds since the stream last brought the device data at `nowMs`;
  // -1 when it never had data or has no status. While the status says
  // "receiving", the property's own age: data goes on arriving after the
  // plug-in looked, so adding the time since would make a live stream look
  // old. In the other states no data arrives, and the time since the
  // property last changed is added.
  long long StreamAgeMs(double nowMs) const;
  // Whether the status ever told of stream data during the run.
  bool EverHadStreamData() const { return everHadStreamData; }
  // The stream's dropouts as the "Stream Status" told them: gaps longer than
  // kDropoutMs between two arrivals of data (how many, the longest and when
  // it began, in ms on the host's clock), and the loss readings while
  // receiving, for the loss over the run.
  static constexpr double kDropoutMs = 500;
  static constexpr double kLossSpanMs = 5000;
  struct Dropouts {
    int count = 0;
    double longestMs = 0;
    double longestStartMs = 0;
    // The loss figures: whether any came, the spans done (their loss times
    // their length, and their length) and the latest figure and its time.
    bool haveLoss = false;
    double weightedLoss = 0;
    double weightMs = 0;
    double spanStartMs = 0;
    double lastLoss = 0;
    double lastLossMs = 0;
    // The loss over the run, in per cent, once haveLoss.
    double RunLossPercent() const;
  };
  const Dropouts& StreamDropouts() const { return dropouts; }

  // Whether the status ever said that frames arrive without actors.
  bool EverWithoutActors() const { return everWithoutActors; }
  // "receiving, 59.8 frames/s", "no stream data for 3.2 s", ... for the
  // views; empty without a status.
  std::string StreamSummary() const;

  // Device log lines to show now. A device may log every period, which would
  // bury everything else: at most kDeviceLogLinesPerSecond of its lines are
  // shown each second, and a line "N more lines not shown" stands for the
  // rest once that second is over, or at once when `flush` is set.
  std::vector<std::string> TakeDeviceLogLines(double nowMs, bool flush);
  // Lines the device has logged.
  int DeviceLogLineCount() const { return readDeviceLogLines; }

  // The factory's name until the device has one of its own.
  const std::string& Name() const { return name; }
  bool Capturing() const { return captureStarted; }
  std::string Actor() const;
  // "Left", "Right", or what the device's "Hand Side" says.
  std::string Hand() const;
  // Frames per second over the last second.
  double RecentRate() const;
  bool HasFrame() const { return haveLatest; }
  int LastFrameId() const { return latest.frameId; }
  // The latest frame's channel values (all zero before the first frame).
  const std::vector<float>& LatestValues() const { return latestValues; }
  const std::vector<std::string>& ChannelNames() const { return channelNames; }

  // For the summary: frames the device committed, of which `LostFrames`
  // could not be read (overwritten in the ring, or beyond kMaxUnreadFrames).
  long long CommittedFrames() const { return committed; }
  long long LostFrames() const { return lost; }
  double CaptureSeconds() const;

 private:
  static void OnFrameCommitted(void* context, long long commitNumber);
  void ReadStreamStatus(double nowMs);

  AnalogSystem::IDeviceFactory* factory;  // the manager's
  std::unique_ptr<AnalogSystem::IDevice> device;
  AnalogSystem::cPluginDeviceBase* base = nullptr;  // device, as the host's class
  std::string name;
  std::vector<std::string> channelNames;
  int channelCount = 0;
  bool startCalled = false;
  bool captureStarted = false;
  bool stopped = false;
  double startMs = 0;
  double stopMs = 0;

  long long lastCommit = 0;
  long long committed = 0;
  long long lost = 0;
  int readDeviceLogLines = 0;
  double logWindowStartMs = 0;
  int logWindowShown = 0;
  int logWindowHeld = 0;

  // Main thread: the frames of the current read, taken from the copied ones.
  std::vector<AnalogSystem::FrameRecord> records;
  std::vector<float> values;
  AnalogSystem::FrameRecord latest;
  std::vector<float> latestValues;
  bool haveLatest = false;
  // The stream status as last read, and when its text last changed.
  bool hasStreamStatus = false;
  bool everHadStreamData = false;
  bool everWithoutActors = false;
  std::string streamText;
  StreamStatusReading stream;
  double streamChangedMs = 0;
  // When the data of the last "receiving" reading arrived, and the
  // dropouts seen so far.
  bool haveLastDataMs = false;
  double previousLastDataMs = 0;
  Dropouts dropouts;

  // (host ms, committed frames) of the reads of the last second.
  std::deque<std::pair<double, long long>> rateSamples;

  // Frames copied out of the ring, not yet read, and the listener's room
  // for one ring's worth.
  Mutex copiedMutex;
  long long lastCopied GUARDED_BY(copiedMutex) = 0;
  std::vector<AnalogSystem::FrameRecord> copiedRecords GUARDED_BY(copiedMutex);
  std::vector<float> copiedValues GUARDED_BY(copiedMutex);
  std::vector<AnalogSystem::FrameRecord> ringRecords GUARDED_BY(copiedMutex);
  std::vector<float> ringValues GUARDED_BY(copiedMutex);
};

}  // namespace handcast::desk
