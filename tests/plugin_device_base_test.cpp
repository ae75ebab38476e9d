// cPluginDeviceBase and cPluginDevice<T>: the host's side of a device.
// Standard properties, host-side changes reaching the device, channels, the
// frame ring and its readers, the host results that tests can force, and the
// device log.
#include "host/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_text.h"

namespace AnalogSystem {
namespace {

using text::PropertyText;

// A plug-in device that records what the host tells it.
class RecordingDevice : public cPluginDevice<float> {
 public:
  void OnPropertyChanged(const char* name) override {
    // The base class handles the change first, so recording it does not take away the standard
    // behaviour.
    cPluginDevice<float>::OnPropertyChanged(name);
    changed.emplace_back(name);
  }
  // Recorded as index and name in one string, such as "1:AnalogChannel_Units", so a test can
  // compare both at once.
  void OnChannelPropertyChanged(int channelIndex, const char* name) override {
    channelChanges.push_back(std::to_string(channelIndex) + ":" + name);
  }
  // Vetoes just the property named in refused; a change to another one goes through.
  bool ValidatePropertyChange(const char* name) override { return refused != name; }
  AnalogFrameBase* AllocateFrame(int channelCount) override {
    ++allocations;
    // Gives one channel fewer than the host asked for, but not below zero, to play a device whose
    // frames do not fit its channels.
    if (shortFrames) return cPluginDevice<float>::AllocateFrame(channelCount > 0 ? channelCount - 1 : 0);
    return cPluginDevice<float>::AllocateFrame(channelCount);
  }

  std::vector<std::string> changed;
  std::vector<std::string> channelChanges;
  std::string refused;
  int allocations = 0;
  bool shortFrames = false;
};

class PluginDeviceBaseTest : public ::testing::Test {
 protected:
  // Expects the indices to start at 0, so it suits only a device that has no channels yet.
  void AddChannels(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(device.AddChannelDescriptor(("C" + std::to_string(i)).c_str(), 1), i);
    }
  }

  // Begins, fills and ends one frame; false when the host gave none.
  bool WriteFrame(int id, float first) {
    // Channel i gets first + i, so a value read back tells both its frame and its channel. True
    // means that the host gave a frame; whether it was committed is for the test to check.
    AnalogFrame<float>* frame = device.BeginFrameUpdate(id, true);
    if (frame == nullptr) return false;
    frame->SetID(id);
    for (int i = 0; i < frame->ChannelCount(); ++i) frame->Values()[i] = first + i;
    device.EndFrameUpdate();
    return true;
  }

  RecordingDevice device;
};

TEST_F(PluginDeviceBaseTest, StandardPropertiesExistWithTheirKinds) {
  struct Case {
    const char* name;
    PropertyKind kind;
  };
  const Case cases[] = {
      {cPluginDeviceBase::kRatePropName, PropertyKind::kDouble},
      {cPluginDeviceBase::kEnabledPropName, PropertyKind::kBoolean},
      {cPluginDeviceBase::kDataStatePropName, PropertyKind::kInteger},
      {cPluginDeviceBase::kNamePropName, PropertyKind::kText},
      {cPluginDeviceBase::kDisplayNamePropName, PropertyKind::kText},
      {cPluginDeviceBase::kModelPropName, PropertyKind::kText},
      {cPluginDeviceBase::kSerialPropName, PropertyKind::kText},
      {cPluginDeviceBase::kDeviceTypePropName, PropertyKind::kInteger},
      {cPluginDeviceBase::kUseDriftCorrectionPropName, PropertyKind::kBoolean},
      {cPluginDeviceBase::kOrderPropName, PropertyKind::kInteger},
      {cPluginDeviceBase::kUserDataPropName, PropertyKind::kInteger},
      {cPluginDeviceBase::kMocapRateMultiplePropName, PropertyKind::kInteger},
      {cPluginDeviceBase::kConnectedPropName, PropertyKind::kBoolean},
      {cPluginDeviceBase::kChannelCountPropName, PropertyKind::kInteger},
      {cPluginDeviceBase::kDriftCorrectionPropName, PropertyKind::kDouble},
      {cPluginDeviceBase::kMasterSerialPropName, PropertyKind::kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device.GetPropertyKind(c.name), c.kind);
  }
  // The table covers 16 properties. The total also catches one added or lost outside the table.
  EXPECT_EQ(device.PropertyCount(), 30);
  EXPECT_EQ(device.ValueByteSize(), 4);
}

TEST_F(PluginDeviceBaseTest, HostChangeReachesOnPropertyChangedDeviceWriteDoesNot) {
  // SetProperty is the device's own write and must not call back, so a device does not react to
  // itself. HostSetProperty is the host's change and does.
  device.SetProperty(cPluginDeviceBase::kRatePropName, 60.0);
  EXPECT_TRUE(device.changed.empty());
  EXPECT_TRUE(device.HostSetProperty(cPluginDeviceBase::kRatePropName, 90.0));
  EXPECT_EQ(device.changed, std::vector<std::string>{cPluginDeviceBase::kRatePropName});

  // A refused change must leave no trace: the call gives false, the list keeps its one entry and
  // the stored value stays as it was.
  device.refused = cPluginDeviceBase::kDataStatePropName;
  EXPECT_FALSE(device.HostSetProperty(cPluginDeviceBase::kDataStatePropName, 2));
  EXPECT_EQ(device.changed.size(), 1u);
  int state = -1;
  device.GetProperty(cPluginDeviceBase::kDataStatePropName, state);
  EXPECT_EQ(state, kDataStateNone);
}

TEST_F(PluginDeviceBaseTest, ChannelsAreDescribedAndCounted) {
  AddChannels(3);
  EXPECT_EQ(device.ChannelDescriptorCount(), 3);
  int count = 0;
  device.GetProperty(cPluginDeviceBase::kChannelCountPropName, count);
  EXPECT_EQ(count, 3);

  AnalogChannelDescriptor* second = device.ChannelDescriptor(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Index(), 1);
  EXPECT_EQ(PropertyText(*second, AnalogChannelDescriptor::kNamePropName), "C1");
  EXPECT_EQ(PropertyText(*second, AnalogChannelDescriptor::kTerminalNamePropName), "C1");
  // The terminal type went in as the number 1 and is read here as text.
  EXPECT_EQ(PropertyText(*second, AnalogChannelDescriptor::kTerminalTypePropName), "1");
  EXPECT_EQ(device.ChannelDescriptor("C1"), second);
  EXPECT_EQ(device.ChannelDescriptor("C9"), nullptr);
  // With three channels the valid indices are 0 to 2; one past either end gives null.
  EXPECT_EQ(device.ChannelDescriptor(3), nullptr);
  EXPECT_EQ(device.ChannelDescriptor(-1), nullptr);

  // Channels start disabled; the active ones are numbered among themselves.
  EXPECT_EQ(device.ActiveChannelCount(), 0);
  device.ChannelDescriptor(0)->SetProperty(AnalogChannelDescriptor::kEnabledPropName, true);
  device.ChannelDescriptor(2)->SetProperty(AnalogChannelDescriptor::kEnabledPropName, true);
  EXPECT_EQ(device.ActiveChannelCount(), 2);
  // With channels 0 and 2 enabled, active number 0 is channel 0 and active number 1 is channel 2.
  // Active number 2 does not exist, hence -1 below.
  EXPECT_EQ(device.ChannelID(1), 2);
  EXPECT_EQ(device.ChannelID(2), -1);
  EXPECT_EQ(device.ActiveChannelDescriptor(1), device.ChannelDescriptor(2));

  EXPECT_TRUE(second->HostSetProperty(AnalogChannelDescriptor::kUnitsPropName, "rad"));
  // The change was made on the descriptor, yet the device that owns it is told, with the channel's
  // index.
  EXPECT_EQ(device.channelChanges, std::vector<std::string>{"1:AnalogChannel_Units"});
}

TEST_F(PluginDeviceBaseTest, NoFrameUnlessCapturing) {
  AddChannels(4);
  EXPECT_EQ(device.BeginFrameUpdate(0, true), nullptr);
  ASSERT_TRUE(device.Configure());
  EXPECT_TRUE(device.IsConfigured());
  // Being configured is not enough: frames are given only between StartCapture and StopCapture.
  EXPECT_EQ(device.BeginFrameUpdate(0, true), nullptr);
  ASSERT_TRUE(device.StartCapture());
  EXPECT_TRUE(device.IsCapturing());
  EXPECT_TRUE(WriteFrame(0, 1));
  EXPECT_TRUE(device.StopCapture());
  EXPECT_EQ(device.BeginFrameUpdate(1, true), nullptr);
  // The three refused calls to BeginFrameUpdate leave the count alone.
  EXPECT_EQ(device.CommittedFrameCount(), 1);
  // The ring was made once, for the channel count at configuration.
  EXPECT_EQ(device.allocations, kFrameRingSize);
}

TEST_F(PluginDeviceBaseTest, CommittedFramesAreReadOldestFirstWithTheirValues) {
  AddChannels(3);
  // There is no call to Configure before this one, and frames must still be available.
  ASSERT_TRUE(device.StartCapture());
  for (int id = 10; id < 13; ++id) ASSERT_TRUE(WriteFrame(id, id * 100.0f));

  FrameRecord records[8];
  // Room for 8 records of 4 values each, one more than the 3 channels. Record i starts at i * 4,
  // and its spare last value must come back as zero, not as whatever the array held.
  float values[8 * 4];
  int copied = device.CopyCommittedFrames(0, records, values, 4, 8);
  ASSERT_EQ(copied, 3);
  for (int i = 0; i < copied; ++i) {
    SCOPED_TRACE(i);
    // Commit numbers count from 1 whatever IDs the device uses: frame 10 is commit 1 and frame 12
    // is commit 3.
    EXPECT_EQ(records[i].commitNumber, i + 1);
    EXPECT_EQ(records[i].frameId, 10 + i);
    EXPECT_EQ(records[i].channelCount, 3);
    EXPECT_EQ(values[i * 4 + 0], (10 + i) * 100.0f);
    EXPECT_EQ(values[i * 4 + 2], (10 + i) * 100.0f + 2);
    EXPECT_EQ(values[i * 4 + 3], 0.0f) << "padding past the channels";
  }
  EXPECT_LE(records[0].hostTimeMs, records[2].hostTimeMs);

  // The first argument is the last commit already seen. After 2 only commit 3 remains, which is
  // frame 12.
  EXPECT_EQ(device.CopyCommittedFrames(2, records, values, 4, 8), 1);
  EXPECT_EQ(records[0].frameId, 12);

  FrameRecord latest;
  // Room for only 2 of the 3 values, so the copy must stop at the given width. Channel 1 of frame
  // 12 holds 1200 + 1 = 1201.
  float latestValues[2];
  ASSERT_TRUE(device.CopyLatestFrame(&latest, latestValues, 2));
  EXPECT_EQ(latest.frameId, 12);
  EXPECT_EQ(latestValues[1], 1201.0f);

  EXPECT_EQ(device.GetMostRecentFrameID(), 12);
  // After only three commits the index is 12, so here it follows the frame ID and not the number
  // of commits.
  EXPECT_EQ(device.GetMostRecentFrameIndex(), 12);
  const AnalogFrame<float>* byId = device.GetFrameByDeviceFrameID(11);
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(byId->Values()[0], 1100.0f);
  EXPECT_EQ(device.GetFrameByDeviceFrameID(13), nullptr);
  EXPECT_EQ(device.GetFrameByBufferIndex(11), byId);
}

TEST_F(PluginDeviceBaseTest, RingKeepsTheNewestFramesWhenItWraps) {
  AddChannels(1);
  ASSERT_TRUE(device.StartCapture());
  // Six frames more than fit, so IDs 0 to 5 are overwritten. The oldest one left is ID 6, which
  // was commit 7.
  const int total = kFrameRingSize + 6;
  for (int id = 0; id < total; ++id) ASSERT_TRUE(WriteFrame(id, static_cast<float>(id)));

  std::vector<FrameRecord> records(total);
  std::vector<float> values(total);
  // The arrays have room for all the frames, so the shorter result comes from the ring and not
  // from the limit passed in.
  int copied = device.CopyCommittedFrames(0, records.data(), values.data(), 1, total);
  ASSERT_EQ(copied, kFrameRingSize);
  EXPECT_EQ(records[0].frameId, 6);
  EXPECT_EQ(records[0].commitNumber, 7);
  EXPECT_EQ(records[copied - 1].frameId, total - 1);
  EXPECT_EQ(values[copied - 1], static_cast<float>(total - 1));
  // Counts every commit made, including those whose frames are gone.
  EXPECT_EQ(device.CommittedFrameCount(), total);
}

// A reader that copies each frame when told of its commit: it sees every
// frame of a run four times the ring's length, with its values, although
// nothing read in between.
struct CopyingListener {
  // A static function with a context pointer, since the device takes a plain function and hands
  // the context back with each call.
  static void OnCommit(void* context, long long commitNumber) {
    auto* self = static_cast<CopyingListener*>(context);
    self->told.push_back(commitNumber);
    FrameRecord record;
    float value = -1;
    // Asking for at most one frame after commitNumber - 1 gives the frame just committed, if the
    // ring still holds it. The test compares the commit number too, because a copied count of 1
    // alone does not tell which frame it was.
    if (self->device->CopyCommittedFrames(commitNumber - 1, &record, &value, 1, 1) == 1) {
      self->records.push_back(record);
      self->values.push_back(value);
    }
  }
  const cPluginDeviceBase* device = nullptr;
  std::vector<long long> told;
  std::vector<FrameRecord> records;
  std::vector<float> values;
};

TEST_F(PluginDeviceBaseTest, CommitListenerIsToldOfEveryCommitInTimeToCopyIt) {
  AddChannels(1);
  ASSERT_TRUE(device.StartCapture());
  CopyingListener listener;
  listener.device = &device;
  device.SetFrameCommitListener(&CopyingListener::OnCommit, &listener);
  const int total = 4 * kFrameRingSize;
  for (int id = 0; id < total; ++id) ASSERT_TRUE(WriteFrame(id, 1000.0f + id));
  // The lists are read without a lock right after the last write, so the listener must have run
  // before EndFrameUpdate returned. Their sizes are asserted first because the loop indexes them.
  ASSERT_EQ(listener.told.size(), static_cast<std::size_t>(total));
  ASSERT_EQ(listener.records.size(), static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listener.told[i], i + 1);
    EXPECT_EQ(listener.records[i].commitNumber, i + 1);
    EXPECT_EQ(listener.records[i].frameId, i);
    EXPECT_EQ(listener.values[i], 1000.0f + i);
  }

  // Not told of frames that were not committed, nor once removed.
  ASSERT_TRUE(device.StopCapture());
  // Capture is stopped, so no frame is begun and the end that follows has nothing to commit.
  device.BeginFrameUpdate(total, true);
  device.EndFrameUpdate();
  ASSERT_TRUE(device.StartCapture());
  // The listener is a local of this test while the device belongs to the fixture and outlives it,
  // so it is taken off before the test ends.
  device.SetFrameCommitListener(nullptr, nullptr);
  ASSERT_TRUE(WriteFrame(total, 0));
  EXPECT_EQ(listener.told.size(), static_cast<std::size_t>(total));
  // The last frame was committed although nobody was told of it.
  EXPECT_EQ(device.CommittedFrameCount(), total + 1);
}

TEST_F(PluginDeviceBaseTest, FrameBegunButNotEndedIsNotVisible) {
  AddChannels(1);
  ASSERT_TRUE(device.StartCapture());
  ASSERT_TRUE(WriteFrame(0, 5));
  // Left open on purpose: until it is ended, the latest frame must still be frame 0.
  ASSERT_NE(device.BeginFrameUpdate(1, true), nullptr);
  FrameRecord latest;
  float value = 0;
  ASSERT_TRUE(device.CopyLatestFrame(&latest, &value, 1));
  EXPECT_EQ(latest.frameId, 0);
  // A frame ended after capture stopped is dropped.
  device.StopCapture();
  device.EndFrameUpdate();
  EXPECT_EQ(device.CommittedFrameCount(), 1);
}

TEST_F(PluginDeviceBaseTest, RingFollowsTheChannelCountAndRejectsShortFrames) {
  AddChannels(2);
  // Configures for two channels, then a third is added. StartCapture has to bring the ring up to
  // date, or the frame below would have only 2 channels.
  ASSERT_TRUE(device.Configure());
  ASSERT_EQ(device.AddChannelDescriptor("extra", 1), 2);
  ASSERT_TRUE(device.StartCapture());
  AnalogFrame<float>* frame = device.BeginFrameUpdate(0, true);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->ChannelCount(), 3);
  device.EndFrameUpdate();

  RecordingDevice shortDevice;
  shortDevice.shortFrames = true;
  shortDevice.AddChannelDescriptor("a", 1);
  shortDevice.AddChannelDescriptor("b", 1);
  ASSERT_TRUE(shortDevice.StartCapture());
  // The host asked for 2 channels and AllocateFrame gave 1. Capture still starts; the mismatch
  // shows only here, as a null frame.
  EXPECT_EQ(shortDevice.BeginFrameUpdate(0, true), nullptr);
}

TEST_F(PluginDeviceBaseTest, HostBehaviourForcesFailures) {
  AddChannels(1);
  struct Case {
    const char* what;
    HostBehaviour behaviour;
    // The expected result of each step, in the order the loop takes them; frame tells whether
    // BeginFrameUpdate gives one.
    bool configure, deconfigure, start, frame;
  };
  HostBehaviour normal;
  HostBehaviour noConfigure;
  noConfigure.configureResult = false;
  HostBehaviour noDeconfigure;
  noDeconfigure.deconfigureResult = false;
  HostBehaviour noStart;
  noStart.startCaptureResult = false;
  HostBehaviour nullFrames;
  nullFrames.beginFrameUpdateNull = true;
  // A forced failure is not always carried on: capture starts even when Configure gave false. A
  // failed start does carry on, since without capture there is no frame either.
  const Case cases[] = {
      {"normal", normal, true, true, true, true},
      {"configure fails", noConfigure, false, true, true, true},
      {"deconfigure fails", noDeconfigure, true, false, true, true},
      {"start capture fails", noStart, true, true, false, false},
      {"begin frame update gives null", nullFrames, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new device for each case, so that no state from the case before decides the result.
    RecordingDevice fresh;
    fresh.AddChannelDescriptor("a", 1);
    fresh.SetHostBehaviour(c.behaviour);
    EXPECT_EQ(fresh.Configure(), c.configure);
    EXPECT_EQ(fresh.IsConfigured(), c.configure);
    EXPECT_EQ(fresh.Deconfigure(), c.deconfigure);
    // Runs after Deconfigure, so capture must also start from a device that has just been taken
    // down.
    EXPECT_EQ(fresh.StartCapture(), c.start);
    EXPECT_EQ(fresh.BeginFrameUpdate(0, true) != nullptr, c.frame);
    // Called even when no frame was begun, which must do no harm.
    fresh.EndFrameUpdate();
    fresh.SetHostBehaviour(HostBehaviour{});
    EXPECT_EQ(fresh.GetHostBehaviour().configureResult, true);
  }
}

TEST_F(PluginDeviceBaseTest, WaitForCommittedFramesSeesAWriterOnAnotherThread) {
  AddChannels(2);
  ASSERT_TRUE(device.StartCapture());
  std::thread writer([&] {
    for (int id = 0; id < 20; ++id) WriteFrame(id, 0);
  });
  // The wait may begin before, during or after the writes. It has to succeed in each case, so it
  // must go by the count and not only by a signal.
  EXPECT_TRUE(device.WaitForCommittedFrames(20, 10000));
  writer.join();
  // The writer has ended with exactly 20 commits, so this wait can only expire.
  EXPECT_FALSE(device.WaitForCommittedFrames(21, 1));
}

TEST_F(PluginDeviceBaseTest, FrameCounterIsKeptAsSet) {
  EXPECT_EQ(device.FrameCounter(), 0);
  device.SetFrameCounter(41);
  EXPECT_EQ(device.FrameCounter(), 41);
}

TEST_F(PluginDeviceBaseTest, DeviceLogFormatsAndNumbersLines) {
  // An empty log gives -1. The null buffer goes with a size of 0.
  EXPECT_EQ(device.LastError(nullptr, 0), -1);
  device.LogError(0, "[Device] off by  %3.1f ms (requested:%3.1f)", 3.6666, 8.3333);
  device.LogError(7, "%s-%d", "line", 2);
  // One decimal is kept, so 3.6666 becomes 3.7 and 8.3333 becomes 8.3.
  EXPECT_EQ(text::DeviceLogLines(device),
            (std::vector<std::string>{"[Device] off by  3.7 ms (requested:8.3)", "line-2"}));
  int code = -1;
  char first[8];
  // Index 1 is the second line. The result is its length, 6 for "line-2", which fits into 8 with
  // its terminator.
  EXPECT_EQ(device.CopyDeviceLogLine(1, first, sizeof first, &code), 6);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(text::Read([&](char* b, int c) { return device.LastError(b, c); }), "line-2");

  // With the exclamation mark the line has 2001 characters, and it must come back whole.
  std::string longText(2000, 'x');
  device.LogError(0, "%s!", longText.c_str());
  EXPECT_EQ(text::DeviceLogLines(device).back(), longText + "!");
}

TEST_F(PluginDeviceBaseTest, DeviceLogKeepsOnlyTheNewestLines) {
  const int total = 4096 + 10;
  for (int i = 0; i < total; ++i) device.LogError(0, "%d", i);
  EXPECT_EQ(device.DeviceLogLineCount(), total);
  // Lines keep their original numbers when older ones go, so 9 is the newest lost line and 10 the
  // oldest one left.
  EXPECT_EQ(device.CopyDeviceLogLine(9, nullptr, 0, nullptr), -1);
  char text[16];
  ASSERT_GT(device.CopyDeviceLogLine(10, text, sizeof text, nullptr), 0);
  EXPECT_STREQ(text, "10");
}

TEST_F(PluginDeviceBaseTest, ProfileCarriesPersistentPropertiesBack) {
  // Both properties get the last flag, and only these two reach the profile. The model also gets
  // the first flag, and for that its value is saved but not taken over on loading.
  device.ModifyProperty(cPluginDeviceBase::kDisplayNamePropName, false, false, false, true);
  device.ModifyProperty(cPluginDeviceBase::kModelPropName, true, false, false, true);
  device.SetProperty(cPluginDeviceBase::kDisplayNamePropName, "Left glove");
  device.SetProperty(cPluginDeviceBase::kModelPropName, "Model A");
  cPropertySet profile;
  ASSERT_TRUE(device.SaveToProfile(profile));
  EXPECT_EQ(profile.PropertyCount(), 2);

  RecordingDevice other;
  // The same flags are set again because the second device starts with its own property
  // definitions.
  other.ModifyProperty(cPluginDeviceBase::kDisplayNamePropName, false, false, false, true);
  other.ModifyProperty(cPluginDeviceBase::kModelPropName, true, false, false, true);
  ASSERT_TRUE(other.LoadFromProfile(profile));
  EXPECT_EQ(PropertyText(other, cPluginDeviceBase::kDisplayNamePropName), "Left glove");
  EXPECT_EQ(PropertyText(other, cPluginDeviceBase::kModelPropName), "") << "read-only stays";
  // Loading counts as a change by the host, so the accepted property reaches OnPropertyChanged and
  // the model does not.
  EXPECT_EQ(other.changed, std::vector<std::string>{cPluginDeviceBase::kDisplayNamePropName});
}

TEST_F(PluginDeviceBaseTest, MocapFrameCoversRateMultipleDeviceFrames) {
  device.SetProperty(cPluginDeviceBase::kMocapRateMultiplePropName, 4);
  int first = -1, last = -1;
  ASSERT_TRUE(device.MocapFrameIDToDeviceFrameIDs(3, &first, &last));
  // At 4 device frames for each mocap frame, frame 3 starts at 3 * 4 = 12 and ends at 12 + 4 - 1 =
  // 15.
  EXPECT_EQ(first, 12);
  EXPECT_EQ(last, 15);
  // Both results are required; a null pointer for one makes the call fail.
  EXPECT_FALSE(device.MocapFrameIDToDeviceFrameIDs(3, nullptr, &last));
}

}  // namespace
}  // namespace AnalogSystem
