// Devices as the host sees them.
//
// IDevice is the host's device interface; cPluginDeviceBase is the host's
// implementation of it that every plug-in device derives from (with
// cPropertySet as its second base: the device's properties), and
// cPluginDevice<T> adds the frames of values of type T. A plug-in overrides
// what it needs and calls the base for the host's part.
//
// What the host does here:
// - Standard properties (the k...PropName constants below) exist from
//   construction. Host-side property changes (cPropertySet::HostSetProperty)
//   are first offered to ValidatePropertyChange, then reported to
//   OnPropertyChanged on the changing thread.
// - Channels: AddChannelDescriptor appends a channel; "Channel Count" follows.
// - Frames: a ring of kFrameRingSize frames, allocated through the device's
//   AllocateFrame(channel count) by Configure and StartCapture (again when the
//   channel count changed). While capturing, BeginFrameUpdate(id) hands out
//   the ring slot of that id and EndFrameUpdate commits it: the frame becomes
//   readable with a host time stamp and the commit number rises. Readers use
//   the Copy... and WaitFor... functions of the host-side section below, or
//   are told of every commit by a commit listener, so that they read on the
//   device's own cadence instead of polling.
// - The frame counter is the plug-in's: the host only keeps it.
// - LogError writes a printf-formatted line with a code into the device log,
//   which keeps the newest lines and can be read back by number.
// - HostBehaviour makes the host's Configure, Deconfigure, StartCapture or
//   StopCapture report false or BeginFrameUpdate give null, for tests and
//   for the host simulator.
//
// Thread contract: every method may be called from any thread. The host's
// state (capture state, ring, channels, log) is guarded by mutexes inside the
// library; a frame handed out by BeginFrameUpdate belongs to the caller until
// EndFrameUpdate. Pointers from GetFrameBy... and GetFrameByBufferIndex stay
// valid while the device lives but may be rewritten once the ring wraps, so
// concurrent readers use the Copy... functions. No lock is held while the
// library calls the device's virtual functions.
#pragma once

#include <memory>

#include "host/analog_frame.h"
#include "host/analogsystem_api.h"
#include "host/channel_descriptor.h"
#include "host/property_set.h"

namespace AnalogSystem {

class IDeviceFactory;
class IDeviceManager;

// Values of the "Data State" property, set by the host.
enum DataState : int {
  kDataStateNone = 0,       // no data expected
  kDataStateWaiting = 1,    // capturing, nothing received yet
  kDataStateReceiving = 2,  // the host is receiving data from the device
};

// FIXED: host. The class names, the tree IDevice <- cPluginDeviceBase
// (IDevice, then cPropertySet) <- cPluginDevice<T>, and IDevice's slot order
// as declared: Motive calls a plug-in's devices through this layout.
class ANALOGSYSTEM_API IDevice {
 public:
  virtual ~IDevice();

  virtual bool Configure() = 0;
  virtual bool Deconfigure() = 0;
  virtual bool Zero() = 0;
  virtual bool PrepareForSync() = 0;
  virtual bool PreCapture() = 0;
  virtual bool StartCapture() = 0;
  virtual bool StopCapture() = 0;
  virtual bool PostCapture() = 0;
  virtual bool IsCapturing() const = 0;
  virtual int ChannelDescriptorCount() const = 0;
  // The host's slots hold ChannelDescriptor by name, then by index.
  // Microsoft's compiler gives the overloads of a virtual function adjacent
  // slots in reverse order of declaration, hence by index declared first.
  // Channel `index` (from 0); null when out of range.
  virtual AnalogChannelDescriptor* ChannelDescriptor(int index) = 0;
  // The channel whose "AnalogChannel_Name" is `name`; null when none.
  virtual AnalogChannelDescriptor* ChannelDescriptor(const char* name) = 0;
  // Channels whose "AnalogChannel_Enabled" is true.
  virtual int ActiveChannelCount() const = 0;
  // Index of the `activeIndex`-th enabled channel; -1 when out of range.
  virtual int ChannelID(int activeIndex) const = 0;
  virtual AnalogChannelDescriptor* ActiveChannelDescriptor(int activeIndex) = 0;
  // The frame to fill for device frame `frameID`; null when there is none.
  // `wait` asks to wait for a free frame; the ring always has one.
  virtual AnalogFrameBase* BeginFrameUpdate(int frameID, bool wait) = 0;
  // Commits the frame of the last BeginFrameUpdate.
  virtual void EndFrameUpdate() = 0;
  virtual void UpdateDriftCorrection() = 0;
  // The committed frame with that ID, read-only; null when none.
  virtual const AnalogFrameBase* GetFrameByDeviceFrameID(int frameID) const = 0;
  // The committed frame in ring slot `index`; null when none.
  virtual const AnalogFrameBase* GetFrameByBufferIndex(int index) const = 0;
  // Ring slot and ID of the newest committed frame; -1 when none.
  virtual int GetMostRecentFrameIndex() const = 0;
  virtual int GetMostRecentFrameID() const = 0;
  // The device frames that fall within mocap frame `mocapFrameID`.
  virtual bool MocapFrameIDToDeviceFrameIDs(int mocapFrameID, int* firstID, int* lastID) const = 0;
  // A host-side change of the device property `name` has been stored.
  virtual void OnPropertyChanged(const char* name) = 0;
  // A host-side change of property `name` of channel `channelIndex`.
  virtual void OnChannelPropertyChanged(int channelIndex, const char* name) = 0;
  // Asked before a host-side change of `name`; false refuses it.
  virtual bool ValidatePropertyChange(const char* name) = 0;
  virtual const char* ProfileTypeName() const = 0;
  virtual const char* ProfileLabel() const = 0;
  virtual const char* ProfileDescription() const = 0;
  // Profiles: the persistent properties copied to and from `profile`.
  virtual bool SaveToProfile(cPropertySet& profile) const = 0;
  virtual bool LoadFromProfile(const cPropertySet& profile) = 0;
  virtual void SetDeviceManager(IDeviceManager* manager) = 0;
  virtual IDeviceManager* DeviceManager() const = 0;
  // The newest device log line (see LogError); -1 when there is none.
  virtual int LastError(char* text, int capacity) const = 0;
  // A message from the host; true when the device handled it.
  virtual bool MessageFromHost(int code, const char* text) = 0;
  // The factory that made this device (not owned).
  virtual void RegisterFactory(IDeviceFactory* factory) = 0;
};

// What the host remembers of one committed frame.
struct FrameRecord {
  long long commitNumber = 0;  // 1 for the first frame committed by the device
  int frameId = 0;             // the frame's ID() when it was committed
  double hostTimeMs = 0;       // host clock at the commit
  int channelCount = 0;
};

// Results the host's own operations give; all as a normal host by default.
struct HostBehaviour {
  bool configureResult = true;
  bool deconfigureResult = true;
  bool startCaptureResult = true;
  bool stopCaptureResult = true;
  bool beginFrameUpdateNull = false;
};

// Frames in each device's ring. (Constants of exported classes live at
// namespace scope: a static member would be imported from the library.)
constexpr int kFrameRingSize = 64;

class ANALOGSYSTEM_API cPluginDeviceBase : public IDevice, public cPropertySet {
 public:
  // Standard properties; the comment gives kind and initial value.
  static const char* const kNamePropName;                 // text, ""
  static const char* const kDisplayNamePropName;          // text, ""
  static const char* const kModelPropName;                // text, ""
  static const char* const kSerialPropName;               // text, ""
  static const char* const kDeviceTypePropName;           // integer, 0
  static const char* const kEnabledPropName;              // boolean, false
  static const char* const kConnectedPropName;            // boolean, false
  static const char* const kDataStatePropName;            // integer, kDataStateNone
  static const char* const kOrderPropName;                // integer, 0
  static const char* const kAssetPropName;                // text, ""
  static const char* const kGroupNamePropName;            // text, ""
  static const char* const kChannelCountPropName;         // integer, channels added
  static const char* const kUserDataPropName;             // integer, 0
  static const char* const kAppRunModePropName;           // integer, 0
  static const char* const kRatePropName;                 // double, 100 (per second)
  static const char* const kSyncModePropName;             // integer, 0
  static const char* const kSyncStatusPropName;           // integer, 0
  static const char* const kUseExternalClockPropName;     // boolean, false
  static const char* const kMocapRateMultiplePropName;    // integer, 1
  static const char* const kMocapSyncFramePropName;       // integer, 0
  static const char* const kSyncFramePropName;            // integer, 0
  static const char* const kNeedDeviceSyncFramePropName;  // boolean, false
  static const char* const kNeedMocapSyncFramePropName;   // boolean, false
  static const char* const kMasterSerialPropName;         // text, ""
  static const char* const kUseDriftCorrectionPropName;   // boolean, false
  static const char* const kDriftCorrectionPropName;      // double, 0
  static const char* const kScalePropName;                // double, 1
  static const char* const kCalOffsetPropName;            // double, 0
  static const char* const kCalSquareRotationPropName;    // integer, 0
  static const char* const kZeroPropName;                 // boolean, false

  // The host's view of a device it accepted (every one derives from this
  // class); null for null.
  static cPluginDeviceBase* FromDevice(IDevice* device);

  ~cPluginDeviceBase() override;

  cPluginDeviceBase(const cPluginDeviceBase&) = delete;
  cPluginDeviceBase& operator=(const cPluginDeviceBase&) = delete;

  // The host's implementation of IDevice. Configure and StartCapture build
  // the frame ring; StartCapture and StopCapture switch capturing.
  bool Configure() override;
  bool Deconfigure() override;
  bool Zero() override;
  bool PrepareForSync() override;
  bool PreCapture() override;
  bool StartCapture() override;
  bool StopCapture() override;
  bool PostCapture() override;
  bool IsCapturing() const override;
  int ChannelDescriptorCount() const override;
  AnalogChannelDescriptor* ChannelDescriptor(int index) override;
  AnalogChannelDescriptor* ChannelDescriptor(const char* name) override;
  int ActiveChannelCount() const override;
  int ChannelID(int activeIndex) const override;
  AnalogChannelDescriptor* ActiveChannelDescriptor(int activeIndex) override;
  AnalogFrameBase* BeginFrameUpdate(int frameID, bool wait) override;
  void EndFrameUpdate() override;
  void UpdateDriftCorrection() override;
  const AnalogFrameBase* GetFrameByDeviceFrameID(int frameID) const override;
  const AnalogFrameBase* GetFrameByBufferIndex(int index) const override;
  int GetMostRecentFrameIndex() const override;
  int GetMostRecentFrameID() const override;
  bool MocapFrameIDToDeviceFrameIDs(int mocapFrameID, int* firstID, int* lastID) const override;
  void OnPropertyChanged(const char* name) override;
  void OnChannelPropertyChanged(int channelIndex, const char* name) override;
  bool ValidatePropertyChange(const char* name) override;
  const char* ProfileTypeName() const override;
  const char* ProfileLabel() const override;
  const char* ProfileDescription() const override;
  bool SaveToProfile(cPropertySet& profile) const override;
  bool LoadFromProfile(const cPropertySet& profile) override;
  void SetDeviceManager(IDeviceManager* manager) override;
  IDeviceManager* DeviceManager() const override;
  int LastError(char* text, int capacity) const override;
  bool MessageFromHost(int code, const char* text) override;
  void RegisterFactory(IDeviceFactory* factory) override;

  // A new frame of `channelCount` values, all zero, owned by the caller
  // (destroyed through its virtual destructor); null when none can be made.
  virtual AnalogFrameBase* AllocateFrame(int channelCount) = 0;

  int FrameCounter() const;
  void SetFrameCounter(int frameCounter);

  // Appends a channel named `name` and returns its index; -1 on failure.
  int AddChannelDescriptor(const char* name, int terminalType);

  // One line in the device log: `format` and the arguments as printf.
  void LogError(int code, const char* format, ...) ANALOGSYSTEM_PRINTF(3, 4);

  // The byte size of one value, as the device type recorded it.
  int ValueByteSize() const;

  // ---- Host side: what the host (or a test playing it) uses. ----

  void SetHostBehaviour(const HostBehaviour& behaviour);
  HostBehaviour GetHostBehaviour() const;
  bool IsConfigured() const;
  IDeviceFactory* RegisteredFactory() const;

  // Frames committed since construction.
  long long CommittedFrameCount() const;
  // Waits until CommittedFrameCount() >= count or `timeoutMs` passed.
  bool WaitForCommittedFrames(long long count, int timeoutMs) const;
  // Called by EndFrameUpdate after each commit, on the committing thread,
  // with `commitNumber` the frame's: before that thread can begin the next
  // frame, so a listener that copies what it is told of never finds the ring
  // wrapped. No lock of the ring is held during the call, so the listener
  // may use the Copy... functions; it must not set a listener itself.
  using FrameCommitListener = void (*)(void* context, long long commitNumber);
  // Replaces the listener (null for none). Once this returns, the previous
  // listener is not running and will not be called again, so its context
  // may go.
  void SetFrameCommitListener(FrameCommitListener listener, void* context);
  // Copies the committed frames still in the ring whose commit number is
  // above `afterCommit`, oldest first, at most `maxFrames`: their records
  // into `records` and their values, as floats, into `values` with
  // `valuesPerFrame` floats for each frame (cut, or padded with zeros).
  // Values of 4 bytes are read as float, of 8 bytes as double. `values` may
  // be null when `valuesPerFrame` is 0. Returns the number of frames copied.
  int CopyCommittedFrames(long long afterCommit, FrameRecord* records, float* values, int valuesPerFrame,
                          int maxFrames) const;
  // The newest committed frame; false when there is none.
  bool CopyLatestFrame(FrameRecord* record, float* values, int capacity) const;

  // The device log: lines numbered from 0; the newest 4096 are kept.
  int DeviceLogLineCount() const;
  // Copies line `number` and its code; -1 when the line is not kept.
  int CopyDeviceLogLine(int number, char* text, int capacity, int* code) const;

 protected:
  cPluginDeviceBase();

  // Recorded by the device type at construction; frames from AllocateFrame
  // must hold values of this size.
  void SetValueByteSize(int byteSize);

  bool AllowHostChange(const char* name) override;
  void HostChangedProperty(const char* name) override;

 private:
  struct Impl;
  // Makes sure the ring holds frames of the current channel count.
  void PrepareFrameRing();

  std::unique_ptr<Impl> impl;
};

// A plug-in device whose frames hold values of type T.
template <typename T>
class cPluginDevice : public cPluginDeviceBase {
 public:
  cPluginDevice() { SetValueByteSize(static_cast<int>(sizeof(T))); }

  // The host's frame, which AllocateFrame made.
  AnalogFrame<T>* BeginFrameUpdate(int frameID, bool wait) override {
    return static_cast<AnalogFrame<T>*>(cPluginDeviceBase::BeginFrameUpdate(frameID, wait));
  }

  const AnalogFrame<T>* GetFrameByDeviceFrameID(int frameID) const override {
    return static_cast<const AnalogFrame<T>*>(cPluginDeviceBase::GetFrameByDeviceFrameID(frameID));
  }

  AnalogFrameBase* AllocateFrame(int channelCount) override {
    AnalogFrame<T>* frame = new (std::nothrow) AnalogFrame<T>(channelCount);
    if (frame != nullptr && channelCount > 0 && frame->ChannelCount() != channelCount) {
      delete frame;
      return nullptr;
    }
    return frame;
  }
};

}  // namespace AnalogSystem
