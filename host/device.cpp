// The device base of analogsystem: capture state, channel descriptors and the
// device log. The frames themselves are in host/frame_ring.*; the host's
// property names, the property hooks and the profile in
// host/device_properties.cpp.
#include "host/device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "host/frame_ring.h"
#include "host/property_text.h"
#include "host/text_log.h"
#include "util/annotated_mutex.h"

namespace AnalogSystem {

IDevice::~IDevice() = default;

namespace {

// Milliseconds on the steady clock, which does not jump when the wall clock is set. Its zero point
// is arbitrary, so only differences between two stamps mean anything.
double SteadyMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// State under three separate mutexes: the channel list, the capture state with the ring, and the
// commit listener. A listener that copies frames takes `mutex` while listenerMutex is held, so the
// order is listenerMutex first.
struct cPluginDeviceBase::Impl {
  // Set by the device type's constructor, before the device is shared.
  int valueByteSize = 0;

  // These three are read and written without a mutex, each on its own.
  std::atomic<int> frameCounter{0};
  std::atomic<IDeviceManager*> manager{nullptr};
  std::atomic<IDeviceFactory*> factory{nullptr};

  // Descriptors are only ever added.
  mutable handcast::Mutex channelMutex;
  // Held through unique_ptr so that growth of the vector moves the pointers and not the
  // descriptors: a pointer handed out earlier survives later additions.
  std::vector<std::unique_ptr<AnalogChannelDescriptor>> channels GUARDED_BY(channelMutex);

  // Capture state and the frame ring.
  mutable handcast::Mutex mutex;
  // Waited on with `mutex`, which guards the commit count the waiters test.
  mutable std::condition_variable frameCommitted;
  HostBehaviour behaviour GUARDED_BY(mutex);
  bool configured GUARDED_BY(mutex) = false;
  bool capturing GUARDED_BY(mutex) = false;
  internal::FrameRing ring GUARDED_BY(mutex);

  internal::TextLog log;

  // listenerMutex is never taken while `mutex` is held: the listener reads
  // the ring.
  handcast::Mutex listenerMutex;
  FrameCommitListener commitListener GUARDED_BY(listenerMutex) = nullptr;
  void* commitListenerContext GUARDED_BY(listenerMutex) = nullptr;
};

// The type of each initial value fixes the property's kind (0 integer, 0.0 double, false boolean,
// "" text), so a literal must not change type when its value is edited.
cPluginDeviceBase::cPluginDeviceBase() : impl(new Impl) {
  const char* general = "General";
  const char* timing = "Timing";
  const char* sync = "Synchronization";
  const char* calibration = "Calibration";
  AddProperty(kNamePropName, "", general, false);
  AddProperty(kDisplayNamePropName, "", general, false);
  AddProperty(kModelPropName, "", general, false);
  AddProperty(kSerialPropName, "", general, false);
  AddProperty(kDeviceTypePropName, 0, general, false);
  AddProperty(kEnabledPropName, false, general, false);
  AddProperty(kConnectedPropName, false, general, false);
  AddProperty(kDataStatePropName, static_cast<int>(kDataStateNone), general, false);
  AddProperty(kOrderPropName, 0, general, false);
  AddProperty(kAssetPropName, "", general, false);
  AddProperty(kGroupNamePropName, "", general, false);
  // AddChannelDescriptor rewrites this after each channel it appends.
  AddProperty(kChannelCountPropName, 0, general, false);
  AddProperty(kUserDataPropName, 0, general, false);
  AddProperty(kAppRunModePropName, 0, general, false);
  AddProperty(kRatePropName, 100.0, timing, false);
  AddProperty(kSyncModePropName, 0, sync, false);
  AddProperty(kSyncStatusPropName, 0, sync, false);
  AddProperty(kUseExternalClockPropName, false, sync, false);
  AddProperty(kMocapRateMultiplePropName, 1, sync, false);
  AddProperty(kMocapSyncFramePropName, 0, sync, false);
  AddProperty(kSyncFramePropName, 0, sync, false);
  AddProperty(kNeedDeviceSyncFramePropName, false, sync, false);
  AddProperty(kNeedMocapSyncFramePropName, false, sync, false);
  AddProperty(kMasterSerialPropName, "", sync, false);
  AddProperty(kUseDriftCorrectionPropName, false, sync, false);
  AddProperty(kDriftCorrectionPropName, 0.0, sync, false);
  AddProperty(kScalePropName, 1.0, calibration, false);
  AddProperty(kCalOffsetPropName, 0.0, calibration, false);
  AddProperty(kCalSquareRotationPropName, 0, calibration, false);
  AddProperty(kZeroPropName, false, calibration, false);
}

// Defined here, where Impl is complete: the unique_ptr in the header could not delete an
// incomplete type.
cPluginDeviceBase::~cPluginDeviceBase() = default;

// The cast is not checked at run time, so the argument must really derive from cPluginDeviceBase.
cPluginDeviceBase* cPluginDeviceBase::FromDevice(IDevice* device) { return static_cast<cPluginDeviceBase*>(device); }

bool cPluginDeviceBase::Configure() {
  {
    // This lock ends before PrepareFrameRing, which takes the same mutex itself and calls the
    // device's AllocateFrame. A refusal returns before the ring is touched.
    handcast::MutexLock lock(impl->mutex);
    if (!impl->behaviour.configureResult) return false;
  }
  PrepareFrameRing();
  handcast::MutexLock lock(impl->mutex);
  impl->configured = true;
  return true;
}

// Clears only the configured flag: the ring with its committed frames and the capturing flag stay
// as they are.
bool cPluginDeviceBase::Deconfigure() {
  handcast::MutexLock lock(impl->mutex);
  if (!impl->behaviour.deconfigureResult) return false;
  impl->configured = false;
  return true;
}

bool cPluginDeviceBase::Zero() { return true; }

bool cPluginDeviceBase::PrepareForSync() { return true; }

bool cPluginDeviceBase::PreCapture() { return true; }

// Does not ask for an earlier Configure: it prepares the ring itself, which also picks up channels
// added since the ring was last built.
bool cPluginDeviceBase::StartCapture() {
  {
    handcast::MutexLock lock(impl->mutex);
    if (!impl->behaviour.startCaptureResult) return false;
  }
  // Done before `capturing` is set, because BeginFrameUpdate hands out frames as soon as the flag
  // is true, and a writer holding one would keep the ring from being replaced.
  PrepareFrameRing();
  handcast::MutexLock lock(impl->mutex);
  impl->capturing = true;
  return true;
}

bool cPluginDeviceBase::StopCapture() {
  handcast::MutexLock lock(impl->mutex);
  if (!impl->behaviour.stopCaptureResult) return false;
  // The result tells whether capture was running, so a second StopCapture in a row gives false. A
  // frame still being filled is left for EndFrameUpdate to drop.
  bool wasCapturing = impl->capturing;
  impl->capturing = false;
  return wasCapturing;
}

bool cPluginDeviceBase::PostCapture() { return true; }

bool cPluginDeviceBase::IsCapturing() const {
  handcast::MutexLock lock(impl->mutex);
  return impl->capturing;
}

int cPluginDeviceBase::ChannelDescriptorCount() const {
  handcast::MutexLock lock(impl->channelMutex);
  return static_cast<int>(impl->channels.size());
}

AnalogChannelDescriptor* cPluginDeviceBase::ChannelDescriptor(const char* name) {
  if (name == nullptr) return nullptr;
  // The first channel with the name wins when several share it. Running out of memory while a name
  // is read gives null, the same as no match.
  try {
    handcast::MutexLock lock(impl->channelMutex);
    for (const auto& channel : impl->channels) {
      if (internal::PropertyText(*channel, AnalogChannelDescriptor::kNamePropName) == name) {
        return channel.get();
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

AnalogChannelDescriptor* cPluginDeviceBase::ChannelDescriptor(int index) {
  handcast::MutexLock lock(impl->channelMutex);
  if (index < 0 || static_cast<std::size_t>(index) >= impl->channels.size()) return nullptr;
  return impl->channels[static_cast<std::size_t>(index)].get();
}

int cPluginDeviceBase::ActiveChannelCount() const {
  handcast::MutexLock lock(impl->channelMutex);
  int active = 0;
  for (const auto& channel : impl->channels) {
    // Starts as false, so a channel whose property cannot be read counts as disabled.
    bool enabled = false;
    channel->GetProperty(AnalogChannelDescriptor::kEnabledPropName, enabled);
    if (enabled) ++active;
  }
  return active;
}

int cPluginDeviceBase::ChannelID(int activeIndex) const {
  if (activeIndex < 0) return -1;
  handcast::MutexLock lock(impl->channelMutex);
  int active = 0;
  for (std::size_t i = 0; i < impl->channels.size(); ++i) {
    bool enabled = false;
    impl->channels[i]->GetProperty(AnalogChannelDescriptor::kEnabledPropName, enabled);
    // `active` advances on enabled channels only. With channels 0, 2 and 3 enabled and activeIndex
    // 1, channel 0 compares 0 and raises it to 1, channel 1 is skipped, and channel 2 compares 1
    // and is returned.
    if (enabled && active++ == activeIndex) return static_cast<int>(i);
  }
  return -1;
}

AnalogChannelDescriptor* cPluginDeviceBase::ActiveChannelDescriptor(int activeIndex) {
  // Two lookups, each taking channelMutex for itself. The index stays good in between because
  // channels are never removed, though the channel may have been disabled meanwhile.
  int index = ChannelID(activeIndex);
  return index < 0 ? nullptr : ChannelDescriptor(index);
}

// Gives null outside capture. The lock covers only the choice of the slot; the caller fills the
// frame without it.
AnalogFrameBase* cPluginDeviceBase::BeginFrameUpdate(int frameID, bool) {
  handcast::MutexLock lock(impl->mutex);
  if (!impl->capturing || impl->behaviour.beginFrameUpdateNull) return nullptr;
  return impl->ring.BeginFrame(frameID);
}

// Commits under `mutex`, then wakes waiters and calls the listener with that mutex released, since
// the listener may read the ring. Without a frame begun it does nothing.
void cPluginDeviceBase::EndFrameUpdate() {
  long long commitNumber = 0;
  {
    handcast::MutexLock lock(impl->mutex);
    if (!impl->ring.HasPendingFrame()) return;
    // A frame ended after capture stopped is dropped.
    commitNumber = impl->ring.EndFrame(impl->capturing, SteadyMs());
  }
  // Zero means the frame was dropped, so there is nothing to announce.
  if (commitNumber == 0) return;
  impl->frameCommitted.notify_all();
  // Held throughout the callback. That makes SetFrameCommitListener wait for a running call, and
  // is why a listener that set a listener would lock this mutex twice.
  handcast::MutexLock lock(impl->listenerMutex);
  if (impl->commitListener == nullptr) return;
  // The committing thread is the plug-in's: nothing may reach it from a
  // listener.
  try {
    impl->commitListener(impl->commitListenerContext, commitNumber);
  } catch (...) {
  }
}

void cPluginDeviceBase::SetFrameCommitListener(FrameCommitListener listener, void* context) {
  // Function and context change under one lock, so a commit never pairs a new listener with an old
  // context.
  handcast::MutexLock lock(impl->listenerMutex);
  impl->commitListener = listener;
  impl->commitListenerContext = context;
}

void cPluginDeviceBase::UpdateDriftCorrection() {}

const AnalogFrameBase* cPluginDeviceBase::GetFrameByDeviceFrameID(int frameID) const {
  handcast::MutexLock lock(impl->mutex);
  return impl->ring.FrameById(frameID);
}

const AnalogFrameBase* cPluginDeviceBase::GetFrameByBufferIndex(int index) const {
  handcast::MutexLock lock(impl->mutex);
  return impl->ring.FrameAt(index);
}

int cPluginDeviceBase::GetMostRecentFrameIndex() const {
  handcast::MutexLock lock(impl->mutex);
  return impl->ring.NewestIndex();
}

int cPluginDeviceBase::GetMostRecentFrameID() const {
  handcast::MutexLock lock(impl->mutex);
  return impl->ring.NewestFrameId();
}

// Each mocap frame covers `multiple` consecutive device frames: with a multiple of 4, mocap frame
// 10 gives 40 to 43. On false the outputs are left unwritten.
bool cPluginDeviceBase::MocapFrameIDToDeviceFrameIDs(int mocapFrameID, int* firstID, int* lastID) const {
  if (firstID == nullptr || lastID == nullptr || mocapFrameID < 0) return false;
  int multiple = 1;
  GetProperty(kMocapRateMultiplePropName, multiple);
  // A multiple of zero or less would give an empty or backward range, so it counts as 1.
  if (multiple < 1) multiple = 1;
  long long first = static_cast<long long>(mocapFrameID) * multiple;
  long long last = first + multiple - 1;
  // The product is formed in 64 bits, and testing `last` covers `first` too. With a multiple of 4,
  // mocap frame 536870911 ends at exactly 2147483647 and passes; the next one is refused.
  if (last > 0x7fffffffLL) return false;
  *firstID = static_cast<int>(first);
  *lastID = static_cast<int>(last);
  return true;
}

void cPluginDeviceBase::SetDeviceManager(IDeviceManager* manager) { impl->manager = manager; }

IDeviceManager* cPluginDeviceBase::DeviceManager() const { return impl->manager; }

int cPluginDeviceBase::LastError(char* text, int capacity) const { return impl->log.CopyLast(text, capacity, nullptr); }

bool cPluginDeviceBase::MessageFromHost(int, const char*) { return false; }

void cPluginDeviceBase::RegisterFactory(IDeviceFactory* factory) { impl->factory = factory; }

int cPluginDeviceBase::FrameCounter() const { return impl->frameCounter; }

void cPluginDeviceBase::SetFrameCounter(int frameCounter) { impl->frameCounter = frameCounter; }

int cPluginDeviceBase::AddChannelDescriptor(const char* name, int terminalType) {
  if (name == nullptr) return -1;
  int index = -1;
  try {
    handcast::MutexLock lock(impl->channelMutex);
    // The size is read and the channel appended under one lock, so two threads cannot get the same
    // index. If memory runs out, the list stays as it was.
    index = static_cast<int>(impl->channels.size());
    impl->channels.push_back(std::make_unique<AnalogChannelDescriptor>(this, index, name, terminalType));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Set after channelMutex is released, so no property code runs under it here. Index 0 gives a
  // count of 1.
  SetProperty(kChannelCountPropName, index + 1);
  return index;
}

// Formats into a stack buffer first and goes to the heap only for a line that does not fit.
void cPluginDeviceBase::LogError(int code, const char* format, ...) {
  if (format == nullptr) return;
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf uses up `arguments`, so a second pass needs its own copy. Every path out
  // below must end that copy with va_end.
  va_copy(again, arguments);
  int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  // The length leaves out the terminating zero: 511 characters fit the buffer, 512 do not.
  if (length < static_cast<int>(sizeof line)) {
    va_end(again);
    impl->log.Append(line, code);
    return;
  }
  try {
    // One character more for the zero that vsnprintf writes, cut off again by the resize: a line
    // of 600 is formatted into 601. If the memory cannot be had, the line is lost and the caller
    // goes on.
    std::string longLine(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&longLine[0], longLine.size(), format, again);
    longLine.resize(static_cast<std::size_t>(length));
    impl->log.Append(longLine.c_str(), code);
  } catch (const std::bad_alloc&) {
  }
  va_end(again);
}

int cPluginDeviceBase::ValueByteSize() const { return impl->valueByteSize; }

// Replaces all the settings at once; to change a single one, start from GetHostBehaviour.
void cPluginDeviceBase::SetHostBehaviour(const HostBehaviour& behaviour) {
  handcast::MutexLock lock(impl->mutex);
  impl->behaviour = behaviour;
}

HostBehaviour cPluginDeviceBase::GetHostBehaviour() const {
  handcast::MutexLock lock(impl->mutex);
  return impl->behaviour;
}

bool cPluginDeviceBase::IsConfigured() const {
  handcast::MutexLock lock(impl->mutex);
  return impl->configured;
}

IDeviceFactory* cPluginDeviceBase::RegisteredFactory() const { return impl->factory; }

long long cPluginDeviceBase::CommittedFrameCount() const {
  handcast::MutexLock lock(impl->mutex);
  return impl->ring.CommitCount();
}

bool cPluginDeviceBase::WaitForCommittedFrames(long long count, int timeoutMs) const {
  handcast::MutexLock lock(impl->mutex);
  // The mutex is released while waiting, so that EndFrameUpdate can commit. The count is tested
  // before the first wait, so a count already reached gives true even with a timeout of 0; a
  // negative timeout acts as 0.
  return impl->frameCommitted.wait_for(lock.ForWait(), std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                       [&]() REQUIRES(impl->mutex) { return impl->ring.CommitCount() >= count; });
}

int cPluginDeviceBase::CopyCommittedFrames(long long afterCommit, FrameRecord* records, float* values,
                                           int valuesPerFrame, int maxFrames) const {
  if (maxFrames <= 0 || records == nullptr || valuesPerFrame < 0 || (values == nullptr && valuesPerFrame > 0)) {
    return 0;
  }
  // Held for the whole copy, so BeginFrameUpdate cannot hand out a slot for rewriting in the
  // middle of it.
  handcast::MutexLock lock(impl->mutex);
  return impl->ring.CopyCommittedAfter(afterCommit, records, values, valuesPerFrame, maxFrames);
}

bool cPluginDeviceBase::CopyLatestFrame(FrameRecord* record, float* values, int capacity) const {
  if (record == nullptr || capacity < 0 || (values == nullptr && capacity > 0)) return false;
  handcast::MutexLock lock(impl->mutex);
  return impl->ring.CopyNewest(record, values, capacity);
}

int cPluginDeviceBase::DeviceLogLineCount() const { return impl->log.Count(); }

int cPluginDeviceBase::CopyDeviceLogLine(int number, char* text, int capacity, int* code) const {
  return impl->log.Copy(number, text, capacity, code);
}

void cPluginDeviceBase::SetValueByteSize(int byteSize) { impl->valueByteSize = byteSize; }

// Checks, allocates without the lock, then checks again before the exchange. A ring that already
// has the right channel count is kept, and its committed frames with it.
void cPluginDeviceBase::PrepareFrameRing() {
  // Read before `mutex` is taken, so channelMutex is not locked inside it.
  int wanted = ChannelDescriptorCount();
  {
    handcast::MutexLock lock(impl->mutex);
    // A frame is out with a writer, and replacing the ring would take it away while it is being
    // filled.
    if (impl->ring.HasPendingFrame()) return;
    if (!impl->ring.IsEmpty() && impl->ring.ChannelCount() == wanted) return;
  }
  // Made outside the lock: AllocateFrame is the device type's.
  internal::FrameRing fresh;
  // When allocation fails, the ring in use stays untouched.
  if (!fresh.Allocate(wanted, impl->valueByteSize, [this](int channelCount) { return AllocateFrame(channelCount); })) {
    return;
  }
  handcast::MutexLock lock(impl->mutex);
  // A writer that began a frame meanwhile keeps the ring it holds a frame of.
  if (!impl->ring.HasPendingFrame()) impl->ring.TakeFrames(fresh);
}

}  // namespace AnalogSystem
