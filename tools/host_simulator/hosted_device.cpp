/*
 * Runs one plug-in device from creation to stop and collects what the views and the summary show
 * of it. Start installs a listener that copies frames out of the device's ring on its collection
 * thread; ReadFrames, on the main thread, takes those copies, records them and counts the losses.
 * The two meet only in the copied buffers and lastCopied, guarded by copiedMutex. ReadFrames also
 * polls the stream status property, from which dropouts, loss and data age are worked out. Times
 * come from the caller, so the `nowMs` values passed in must all be from one clock.
 */
#include "tools/host_simulator/hosted_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "host/channel_descriptor.h"
#include "tools/plugin_host/host_start.h"

namespace handcast::desk {

namespace {

using AnalogSystem::cPluginDeviceBase;

constexpr double kRateWindowMs = 1000;
constexpr double kLogWindowMs = 1000;
const char* const kHandSidePropName = "Hand Side";

// GetPropertyText returns the full length of the text, or a negative number on failure, which
// becomes an empty string. A text of 300 characters does not fit the first buffer, so it is read
// again into 301 bytes, one of them for the terminator.
std::string PropertyText(const AnalogSystem::cPropertySet& set, const char* property) {
  char buffer[260];
  const int length = set.GetPropertyText(property, buffer, sizeof buffer);
  if (length < 0) return std::string();
  if (length < static_cast<int>(sizeof buffer)) return std::string(buffer, static_cast<std::size_t>(length));
  std::vector<char> whole(static_cast<std::size_t>(length) + 1);
  set.GetPropertyText(property, whole.data(), static_cast<int>(whole.size()));
  return std::string(whole.data(), static_cast<std::size_t>(length));
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The factory's name is a stand-by until the device exists; Start replaces it with the device's
// own name if that is not empty.
HostedDevice::HostedDevice(AnalogSystem::IDeviceFactory* madeBy) : factory(madeBy) {
  const char* factoryName = factory != nullptr ? factory->DeviceName() : nullptr;
  name = factoryName != nullptr ? factoryName : "";
}

HostedDevice::~HostedDevice() {
  // No call of the listener runs once it is removed; then the device goes.
  if (base != nullptr) base->SetFrameCommitListener(nullptr, nullptr);
  device.reset();
}

// Runs on the device's collection thread for a commit, but takes every frame the ring holds after
// lastCopied, so one call may copy several.
void HostedDevice::OnFrameCommitted(void* context, long long commitNumber) {
  auto* self = static_cast<HostedDevice*>(context);
  std::lock_guard<std::mutex> lock(self->copiedMutex);
  // If the call for commit 12 has already copied 13 as well, the call for 13 has nothing left to
  // do.
  if (commitNumber <= self->lastCopied) return;
  const int count = self->base->CopyCommittedFrames(self->lastCopied, self->ringRecords.data(), self->ringValues.data(),
                                                    self->channelCount, static_cast<int>(self->ringRecords.size()));
  const std::size_t perFrame = static_cast<std::size_t>(self->channelCount);
  for (int i = 0; i < count; ++i) {
    const AnalogSystem::FrameRecord& record = self->ringRecords[static_cast<std::size_t>(i)];
    // Moves on even for a frame that is dropped below; ReadFrames compares it with the last frame
    // it took to count the drops at the end.
    self->lastCopied = record.commitNumber;
    // Dropped here, the frame shows as a gap in the commit numbers.
    if (self->copiedRecords.size() >= static_cast<std::size_t>(kMaxUnreadFrames)) continue;
    self->copiedRecords.push_back(record);
    // Values lie frame after frame without padding: with 20 channels, frame 3 starts at index 60.
    // ReadFrames relies on the same layout.
    const float* frameValues = self->ringValues.data() + static_cast<std::size_t>(i) * perFrame;
    self->copiedValues.insert(self->copiedValues.end(), frameValues, frameValues + perFrame);
  }
}

// The work that must come before capture sits in the two hooks, which StartDevice calls along the
// way. Returns whether capture runs; `problems` is added to, not replaced.
bool HostedDevice::Start(AnalogSystem::IDeviceManager* manager, double rateHz, double nowMs,
                         std::vector<std::string>& problems) {
  StartHooks hooks;
  hooks.created = [this](cPluginDeviceBase& created) {
    base = &created;
    const std::string ownName = PropertyText(created, cPluginDeviceBase::kNamePropName);
    if (!ownName.empty()) name = ownName;
    channelCount = created.ChannelDescriptorCount();
    for (int i = 0; i < channelCount; ++i) {
      AnalogSystem::AnalogChannelDescriptor* channel = created.ChannelDescriptor(i);
      // A missing descriptor still gets an empty name, so that names and channel numbers stay in
      // step.
      channelNames.push_back(channel != nullptr
                                 ? PropertyText(*channel, AnalogSystem::AnalogChannelDescriptor::kNamePropName)
                                 : std::string());
    }
    // Sized here, before the listener is installed, because the listener writes into the ring
    // buffers from another thread and never resizes them.
    ringRecords.resize(AnalogSystem::kFrameRingSize);
    ringValues.resize(static_cast<std::size_t>(AnalogSystem::kFrameRingSize) * static_cast<std::size_t>(channelCount));
    latestValues.resize(static_cast<std::size_t>(channelCount));
  };
  hooks.beforeCapture = [this, nowMs](cPluginDeviceBase& starting) {
    // Set before capture is tried, so that Stop and ReadFrames also act on a device whose capture
    // then failed to start.
    startCalled = true;
    startMs = nowMs;
    starting.SetFrameCommitListener(&HostedDevice::OnFrameCommitted, this);
  };
  StartedDevice started = StartDevice(factory, manager, rateHz, hooks);
  device = std::move(started.device);
  // `base` was set by the created hook, before the listener that reads it on
  // the device's collection thread was installed; writing it again here,
  // after capture started, would race with that thread.
  problems.insert(problems.end(), started.problems.begin(), started.problems.end());
  captureStarted = started.capturing;
  return captureStarted;
}

void HostedDevice::Stop(double nowMs) {
  // Does nothing for a device that never got as far as starting, and stops only once. The flag is
  // set before the call, so a StopCapture that throws is not repeated.
  if (!startCalled || stopped) return;
  stopped = true;
  stopMs = nowMs;
  try {
    device->StopCapture();
  } catch (...) {
  }
}

// Call it regularly from the main thread, and once more after Stop for the last frames. The
// listener drops frames once kMaxUnreadFrames are waiting.
void HostedDevice::ReadFrames(FrameRecorder& recorder, double originMs, double nowMs) {
  if (base == nullptr || !startCalled) return;
  records.clear();
  values.clear();
  long long copiedUpTo = 0;
  {
    std::lock_guard<std::mutex> lock(copiedMutex);
    // Both buffers and lastCopied are taken under one lock, so they describe the same moment. The
    // swap hands the listener the cleared vectors with their capacity, which saves allocations on
    // its thread.
    records.swap(copiedRecords);
    values.swap(copiedValues);
    copiedUpTo = lastCopied;
  }
  const std::size_t perFrame = static_cast<std::size_t>(channelCount);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const AnalogSystem::FrameRecord& record = records[i];
    // Commit numbers run without gaps, so a jump is what could not be read.
    if (record.commitNumber > lastCommit + 1) lost += record.commitNumber - lastCommit - 1;
    lastCommit = record.commitNumber;
    recorder.WriteFrame(name, record, values.data() + i * perFrame, channelCount, originMs);
  }
  if (!records.empty()) {
    latest = records.back();
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>((records.size() - 1) * perFrame), channelCount,
                latestValues.begin());
    haveLatest = true;
  }
  // Frames dropped after the last one taken leave no gap to see.
  if (copiedUpTo > lastCommit) {
    // If the last frame taken was 500 and the listener had reached 520, 20 were dropped. Moving
    // lastCommit to 520 keeps the next call from counting them again as a gap.
    lost += copiedUpTo - lastCommit;
    lastCommit = copiedUpTo;
  }
  committed = lastCommit;

  ReadStreamStatus(nowMs);

  // The front is kept as the newest sample at least one window old, so the span covers about a
  // second. With samples every 100 ms, the one at 0 is dropped at 1100, when the sample at 100 can
  // take its place.
  rateSamples.emplace_back(nowMs, committed);
  while (rateSamples.size() > 2 && rateSamples[1].first <= nowMs - kRateWindowMs) rateSamples.pop_front();
}

void HostedDevice::ReadStreamStatus(double nowMs) {
  if (base->GetPropertyKind(kStreamStatusProperty) != AnalogSystem::PropertyKind::kText) return;
  std::string text = PropertyText(*base, kStreamStatusProperty);
  // An unchanged text is not parsed again, so streamChangedMs holds the time of the last change,
  // which StreamAgeMs builds on.
  if (text == streamText) return;
  streamText = std::move(text);
  // A property of that name in another form is some other plug-in's: it
  // tells nothing of the stream, and the last status read stays.
  StreamStatusReading reading;
  if (!ParseStreamStatus(streamText, reading)) return;
  NoteDropouts(reading, nowMs);
  hasStreamStatus = true;
  stream = reading;
  streamChangedMs = nowMs;
  // A negative age means no data yet. Both flags stay set for the rest of the run, so the summary
  // knows what happened even if the last status differs.
  if (stream.ageMs >= 0) everHadStreamData = true;
  if (stream.state == StreamState::kNoActors) everWithoutActors = true;
}

// Measures gaps between data arrivals, not between status changes. At 10000 ms, an age of 800 puts
// the last data at 9200; if the previous data came at 8000, that is a gap of 1200 ms which began
// at 8000.
void HostedDevice::NoteDropouts(const StreamStatusReading& reading, double nowMs) {
  if (reading.ageMs >= 0) {
    // When the data the property tells of arrived, on this host's clock.
    const double lastDataMs = nowMs - static_cast<double>(reading.ageMs);
    if (haveLastDataMs && lastDataMs - previousLastDataMs > kDropoutMs) {
      const double gapMs = lastDataMs - previousLastDataMs;
      ++dropouts.count;
      if (gapMs > dropouts.longestMs) {
        dropouts.longestMs = gapMs;
        dropouts.longestStartMs = previousLastDataMs;
      }
    }
    // Only a receiving status moves the point from which the next gap is measured.
    if (reading.state == StreamState::kReceiving) {
      previousLastDataMs = lastDataMs;
      haveLastDataMs = true;
    }
  }
  if (reading.state == StreamState::kReceiving && reading.measured && reading.lossPercent >= 0) {
    // Each figure covers the last 5 s: the run's loss is that of the
    // figures of back-to-back 5 s spans, the last span as long as it lasted.
    if (!dropouts.haveLoss) {
      dropouts.haveLoss = true;
      dropouts.spanStartMs = nowMs;
    } else if (nowMs - dropouts.spanStartMs >= kLossSpanMs) {
      // Closes the span with the last figure read in it, weighted by its length, and starts the
      // next one at that figure's time. With figures at 0 s, 4 s (2%) and 6 s (1%), the third
      // closes a span of 4000 ms with 2%, adding 8000 to weightedLoss.
      dropouts.weightedLoss += dropouts.lastLoss * (dropouts.lastLossMs - dropouts.spanStartMs);
      dropouts.weightMs += dropouts.lastLossMs - dropouts.spanStartMs;
      dropouts.spanStartMs = dropouts.lastLossMs;
    }
    dropouts.lastLoss = reading.lossPercent;
    dropouts.lastLossMs = nowMs;
  }
}

// Adds the open span to the closed ones. Continuing the example above, (8000 + 1 * 2000) / 6000
// gives about 1.7%. After a single figure the weight is 0 and that figure is returned.
double HostedDevice::Dropouts::RunLossPercent() const {
  const double lastSpan = lastLossMs - spanStartMs;
  const double weight = weightMs + lastSpan;
  if (weight <= 0) return lastLoss;
  return (weightedLoss + lastLoss * lastSpan) / weight;
}

// Returns -1 when there is no data to tell of. Outside the receiving state the status text may
// stay the same while time passes, so the time since it changed is added: an age of 2000 read 3000
// ms ago gives 5000.
long long HostedDevice::StreamAgeMs(double nowMs) const {
  if (!hasStreamStatus || stream.ageMs < 0) return -1;
  if (stream.state == StreamState::kReceiving) return stream.ageMs;
  return stream.ageMs + static_cast<long long>(std::max(0.0, nowMs - streamChangedMs));
}

std::string HostedDevice::StreamSummary() const {
  if (!hasStreamStatus) return std::string();
  char text[64];
  switch (stream.state) {
    case StreamState::kReceiving: {
      // The plug-in's rate needs two looks; its first says 0.
      if (stream.framesPerSecond <= 0) return "receiving, stream rate not measured yet";
      std::snprintf(text, sizeof text, "receiving, %.1f frames/s", stream.framesPerSecond);
      std::string summary = text;
      if (stream.measured) {
        // A negative loss marks a figure that is not available, and jitter is then left out with
        // it.
        if (stream.lossPercent < 0) {
          summary += ", loss n/a, jitter n/a";
        } else {
          std::snprintf(text, sizeof text, ", loss %.1f%%, jitter %.1f ms", stream.lossPercent, stream.jitterMs);
          summary += text;
        }
        if (stream.reordered > 0) summary += ", " + std::to_string(stream.reordered) + " reordered";
        if (stream.ignored > 0) summary += ", " + std::to_string(stream.ignored) + " ignored";
      }
      return summary;
    }
    case StreamState::kListening:
      return "listening, no stream data yet";
    case StreamState::kNoActors:
      return "frames arrive without actors: no hands for any device";
    case StreamState::kNoData:
    case StreamState::kPortUnavailable:
    case StreamState::kUnknown:
      break;
  }
  // The remaining states show the sentence that came with the status itself.
  return stream.sentence;
}

// Shows at most kDeviceLogLinesPerSecond lines per window and only counts the rest. With a limit
// of 10, a burst of 25 lines gives 10 lines and, when the window closes, "15 more lines not
// shown". readDeviceLogLines keeps the place between calls, so no line is taken twice.
std::vector<std::string> HostedDevice::TakeDeviceLogLines(double nowMs, bool flush) {
  std::vector<std::string> lines;
  if (base == nullptr) return lines;
  auto closeWindow = [&] {
    if (logWindowHeld > 0) {
      lines.push_back(std::to_string(logWindowHeld) +
                      (logWindowHeld == 1 ? " more line not shown" : " more lines not shown"));
    }
    logWindowStartMs = nowMs;
    logWindowShown = 0;
    logWindowHeld = 0;
  };
  const int count = base->DeviceLogLineCount();
  for (; readDeviceLogLines < count; ++readDeviceLogLines) {
    // Closing the old window first puts its count of held lines ahead of the newer lines.
    if (nowMs - logWindowStartMs >= kLogWindowMs) closeWindow();
    if (logWindowShown >= kDeviceLogLinesPerSecond) {
      ++logWindowHeld;
      continue;
    }
    char buffer[1024];
    int code = 0;
    const int length = base->CopyDeviceLogLine(readDeviceLogLines, buffer, sizeof buffer, &code);
    if (length < 0) continue;
    // The length may exceed the buffer, so the text is clipped to 1023 characters, leaving out the
    // terminator.
    lines.emplace_back(buffer, static_cast<std::size_t>(std::min<int>(length, sizeof buffer - 1)));
    ++logWindowShown;
  }
  // Also reports held lines when no new line arrives to close the window; `flush` does so at once,
  // for the end of the run.
  if (flush || nowMs - logWindowStartMs >= kLogWindowMs) closeWindow();
  return lines;
}

// "Actor1_LeftHand" gives "Actor1"; a name without either tail is returned whole.
std::string HostedDevice::Actor() const {
  for (const char* tail : {"_LeftHand", "_RightHand"}) {
    if (EndsWith(name, tail)) return name.substr(0, name.size() - std::string(tail).size());
  }
  return name;
}

// The device's property decides first, then the tail of its name. Any other property text is shown
// as it is, and "-" stands for none.
std::string HostedDevice::Hand() const {
  const std::string side = base != nullptr ? PropertyText(*base, kHandSidePropName) : std::string();
  if (side == "Left" || side == "Right") return side;
  if (EndsWith(name, "_LeftHand")) return "Left";
  if (EndsWith(name, "_RightHand")) return "Right";
  return side.empty() ? "-" : side;
}

// Compares the oldest and newest samples kept: 120 commits at 1000 ms and 240 at 2000 ms give 120
// frames/s. Fewer than two samples, or no time between them, give 0.
double HostedDevice::RecentRate() const {
  if (rateSamples.size() < 2) return 0;
  const auto& first = rateSamples.front();
  const auto& last = rateSamples.back();
  const double spanMs = last.first - first.first;
  if (spanMs <= 0) return 0;
  return static_cast<double>(last.second - first.second) * 1000.0 / spanMs;
}

// Stays 0 until Stop has set the end time. The clock starts at the time passed to Start, so the
// device's own start-up counts too.
double HostedDevice::CaptureSeconds() const {
  if (!startCalled) return 0;
  return std::max(0.0, (stopped ? stopMs : startMs) - startMs) / 1000.0;
}

}  // namespace handcast::desk
