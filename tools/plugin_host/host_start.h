// The host's start sequence for one device, as Motive runs it for every
// factory a plug-in hands over: CreateDevice; the manager and the factory
// made known (SetDeviceManager, RegisterFactory); Configure; the rate;
// enabled; data state "receiving"; StartCapture. handcast-host, the tests that
// drive the built plug-in and handcast-measure all start devices through it,
// so that they start them alike.
//
// Thread contract: called on the host's thread (the caller's); the hooks run
// on it, inside the call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/device.h"
#include "host/device_factory.h"
#include "host/device_manager.h"

namespace handcast::desk {

// Where the caller takes part in the sequence. Either may be empty.
struct StartHooks {
  // After CreateDevice gave a device, before anything else is called on it.
  std::function<void(AnalogSystem::cPluginDeviceBase&)> created;
  // Right before StartCapture, which may commit frames before it returns
  // (the place to set a commit listener).
  std::function<void(AnalogSystem::cPluginDeviceBase&)> beforeCapture;
};

struct StartedDevice {
  // The device CreateDevice made, null when it made none; the caller owns it
  // (stop its capture, then destroy it while the plug-in is still loaded).
  std::unique_ptr<AnalogSystem::IDevice> device;
  // `device` as the host's class; null with it.
  AnalogSystem::cPluginDeviceBase* base = nullptr;
  // What went wrong, one sentence each, in the order it happened: a refused
  // rate, enabled or data state is noted and the sequence goes on; anything
  // else ends it.
  std::vector<std::string> problems;
  bool configured = false;     // Configure reported success
  bool captureCalled = false;  // StartCapture was called (whatever it returned)
  bool capturing = false;      // and reported success
};

// Runs the sequence for the device of `factory` with `manager` at `rateHz`
// samples per second. An exception out of the plug-in's code ends it as a
// problem; it does not reach the caller.
StartedDevice StartDevice(AnalogSystem::IDeviceFactory* factory, AnalogSystem::IDeviceManager* manager, double rateHz,
                          const StartHooks& hooks = StartHooks());

}  // namespace handcast::desk
