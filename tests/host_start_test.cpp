// The host's start sequence (tools/plugin_host/host_start.h) on a recording device:
// the calls in the host's order, RegisterFactory included; what ends the
// sequence and what is only noted; exceptions out of the plug-in's code; the
// hooks' places.
#include "tools/plugin_host/host_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/simple_device_manager.h"

namespace {

using AnalogSystem::cPluginDeviceBase;

// What a device and its hooks were told, in order.
using Calls = std::vector<std::string>;

// How a RecordingDevice misbehaves.
struct Faults {
  // Makes Configure return false without running the base class's Configure; the call is logged
  // all the same.
  bool configureFails = false;
  bool startFails = false;
  bool configureThrows = false;
  // Compared by its text in ValidatePropertyChange, so one Faults can refuse a single property.
  std::string refused;  // a property it refuses
};

class RecordingDevice : public AnalogSystem::cPluginDevice<float> {
 public:
  // The log is held by reference and must outlive the device. The faults are copied, because
  // Start's own factory is gone when Start returns while the device lives on.
  RecordingDevice(Calls& log, const Faults& misbehaviour) : calls(log), faults(misbehaviour) {}

  // Each override logs before it calls the base class, so a step shows in the log even when it
  // then fails or throws; the base call keeps the device's real behaviour.
  void SetDeviceManager(AnalogSystem::IDeviceManager* manager) override {
    calls.push_back("SetDeviceManager");
    cPluginDevice<float>::SetDeviceManager(manager);
  }
  void RegisterFactory(AnalogSystem::IDeviceFactory* factory) override {
    calls.push_back("RegisterFactory");
    registered = factory;
    cPluginDevice<float>::RegisterFactory(factory);
  }
  bool Configure() override {
    calls.push_back("Configure");
    if (faults.configureThrows) throw std::runtime_error("configure");
    return !faults.configureFails && cPluginDevice<float>::Configure();
  }
  void OnPropertyChanged(const char* name) override {
    // The entry is the property's bare name, which is why the expected list holds names such as
    // kRatePropName between the method calls.
    calls.push_back(name);
    cPluginDevice<float>::OnPropertyChanged(name);
  }
  bool ValidatePropertyChange(const char* name) override { return faults.refused != name; }
  bool StartCapture() override {
    calls.push_back("StartCapture");
    // With startFails the call is logged but the base never starts, so a case can expect
    // captureCalled to be true although StartCapture failed.
    return !faults.startFails && cPluginDevice<float>::StartCapture();
  }

  AnalogSystem::IDeviceFactory* registered = nullptr;

 private:
  Calls& calls;
  const Faults faults;
};

class RecordingFactory : public AnalogSystem::IDeviceFactory {
 public:
  RecordingFactory(Calls& log, const Faults& misbehaviour) : calls(log), faults(misbehaviour) {}
  const char* DeviceClassName() const override { return "Recording"; }
  const char* DeviceName() const override { return "Recording_LeftHand"; }
  // Logged first, so an attempt that throws or gives null leaves an entry too. The new device
  // belongs to the caller.
  AnalogSystem::IDevice* CreateDevice() override {
    calls.push_back("CreateDevice");
    if (createThrows) throw std::runtime_error("create");
    return createsNone ? nullptr : new RecordingDevice(calls, faults);
  }

  bool createsNone = false;
  bool createThrows = false;

 private:
  Calls& calls;
  const Faults faults;
};

class HostStart : public ::testing::Test {
 protected:
  // Without a factory, a local one is built from `faults`. With one, `faults` goes unused, since
  // the given factory carries its own copy. The local factory ends with this call, so a test that
  // looks at `registered` must pass its own.
  handcast::desk::StartedDevice Start(const Faults& faults, RecordingFactory* factory = nullptr) {
    RecordingFactory own(calls, faults);
    handcast::desk::StartHooks hooks;
    // The hooks write to the same log as the device, which lets one comparison check their places
    // among the device's calls.
    hooks.created = [this](cPluginDeviceBase&) { calls.push_back("hook: created"); };
    hooks.beforeCapture = [this](cPluginDeviceBase&) { calls.push_back("hook: before capture"); };
    return handcast::desk::StartDevice(factory != nullptr ? factory : &own, &manager, 240.0, hooks);
  }

  AnalogSystem::SimpleDeviceManager manager;
  Calls calls;
};

TEST_F(HostStart, RunsTheHostsStepsInItsOrderWithTheFactoryRegistered) {
  Faults none;
  RecordingFactory factory(calls, none);
  handcast::desk::StartedDevice started = Start(none, &factory);
  ASSERT_NE(started.device, nullptr);
  // Compared as a whole: a missing, extra or swapped step fails the test.
  const Calls expected = {"CreateDevice",
                          "hook: created",
                          "SetDeviceManager",
                          "RegisterFactory",
                          "Configure",
                          cPluginDeviceBase::kRatePropName,
                          cPluginDeviceBase::kEnabledPropName,
                          cPluginDeviceBase::kDataStatePropName,
                          "hook: before capture",
                          "StartCapture"};
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(started.problems.empty());
  EXPECT_TRUE(started.configured);
  EXPECT_TRUE(started.captureCalled);
  EXPECT_TRUE(started.capturing);
  // The downcast holds because RecordingFactory creates nothing but RecordingDevice.
  auto* device = static_cast<RecordingDevice*>(started.base);
  EXPECT_EQ(device->registered, &factory);
  EXPECT_EQ(device->DeviceManager(), &manager);
  double rate = 0;
  EXPECT_TRUE(device->GetProperty(cPluginDeviceBase::kRatePropName, rate));
  // Exact equality is fine here, as 240 has an exact floating-point value.
  EXPECT_EQ(rate, 240.0);
  int state = 0;
  EXPECT_TRUE(device->GetProperty(cPluginDeviceBase::kDataStatePropName, state));
  EXPECT_EQ(state, AnalogSystem::kDataStateReceiving);
  started.device->StopCapture();
}

TEST_F(HostStart, FailuresEndTheSequenceOrAreNotedAsTheHostDoes) {
  struct Case {
    const char* name;
    Faults faults;
    const char* problem;
    bool configured;
    bool captureCalled;
  };
  Faults configureFails;
  configureFails.configureFails = true;
  Faults configureThrows;
  configureThrows.configureThrows = true;
  Faults startFails;
  startFails.startFails = true;
  Faults rateRefused;
  rateRefused.refused = cPluginDeviceBase::kRatePropName;
  Faults enableRefused;
  enableRefused.refused = cPluginDeviceBase::kEnabledPropName;
  const Case cases[] = {
      {"Configure fails", configureFails, "Configure failed", false, false},
      {"Configure throws", configureThrows, "the device threw an exception while it was started", false, false},
      {"StartCapture fails", startFails, "StartCapture failed", true, true},
      {"rate refused", rateRefused, "the device refused the rate", true, true},
      {"enabled refused", enableRefused, "the device refused to be enabled", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture's log. Without this, the StartCapture entry of the third case
    // would still be found in the fourth, even if that one never made the call.
    calls.clear();
    handcast::desk::StartedDevice started = Start(c.faults);
    ASSERT_NE(started.device, nullptr);
    // Must stop the test here, since front() on an empty vector is undefined. Only the first
    // problem is compared; later ones may follow it.
    ASSERT_FALSE(started.problems.empty());
    EXPECT_EQ(started.problems.front(), c.problem);
    EXPECT_EQ(started.configured, c.configured);
    EXPECT_EQ(started.captureCalled, c.captureCalled);
    // Checks the reported flag against what the device itself saw.
    const bool startCalled = std::find(calls.begin(), calls.end(), "StartCapture") != calls.end();
    EXPECT_EQ(startCalled, c.captureCalled);
    if (started.capturing) started.device->StopCapture();
  }
}

TEST_F(HostStart, NoFactoryOrNoDeviceGivesNothingAndSaysWhy) {
  // Called directly, because the fixture's Start would put its own factory in place of null.
  handcast::desk::StartedDevice noFactory = handcast::desk::StartDevice(nullptr, &manager, 120.0);
  EXPECT_EQ(noFactory.device, nullptr);
  EXPECT_EQ(noFactory.base, nullptr);
  EXPECT_EQ(noFactory.problems, Calls{"the manager holds no factory at this place"});

  Faults none;
  RecordingFactory empty(calls, none);
  empty.createsNone = true;
  handcast::desk::StartedDevice nothing = Start(none, &empty);
  EXPECT_EQ(nothing.device, nullptr);
  EXPECT_EQ(nothing.problems, Calls{"CreateDevice gave no device"});

  RecordingFactory throwing(calls, none);
  throwing.createThrows = true;
  handcast::desk::StartedDevice thrown = Start(none, &throwing);
  EXPECT_EQ(thrown.device, nullptr);
  EXPECT_EQ(thrown.problems, Calls{"CreateDevice threw an exception"});
  EXPECT_FALSE(thrown.captureCalled);
}

}  // namespace
