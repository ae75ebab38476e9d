/*
 * Takes one device from creation to running capture and reports how far it got. A single
 * StartedDevice is filled in step by step and returned from every exit, so after a failure the
 * caller still owns the device, if one was made, and can tell from the flags what has to be
 * undone.
 */
#include "tools/plugin_host/host_start.h"

namespace handcast::desk {

using AnalogSystem::cPluginDeviceBase;

StartedDevice StartDevice(AnalogSystem::IDeviceFactory* factory, AnalogSystem::IDeviceManager* manager, double rateHz,
                          const StartHooks& hooks) {
  StartedDevice started;
  if (factory == nullptr) {
    started.problems.push_back("the manager holds no factory at this place");
    return started;
  }
  try {
    // The unique_ptr takes ownership at once, so no later exit can leak the device.
    started.device.reset(factory->CreateDevice());
  } catch (...) {
    started.problems.push_back("CreateDevice threw an exception");
    return started;
  }
  if (started.device == nullptr) {
    started.problems.push_back("CreateDevice gave no device");
    return started;
  }
  // The host accepts only devices of its own base class.
  cPluginDeviceBase* base = cPluginDeviceBase::FromDevice(started.device.get());
  started.base = base;
  AnalogSystem::IDevice* device = started.device.get();
  try {
    // Calling an empty std::function would throw, hence the test.
    if (hooks.created) hooks.created(*base);
    device->SetDeviceManager(manager);
    device->RegisterFactory(factory);
    if (!device->Configure()) {
      started.problems.push_back("Configure failed");
      return started;
    }
    started.configured = true;
    if (!base->HostSetProperty(cPluginDeviceBase::kRatePropName, rateHz)) {
      // A refusal here or in the next two steps is only noted; capture is still tried.
      started.problems.push_back("the device refused the rate");
    }
    if (!base->HostSetProperty(cPluginDeviceBase::kEnabledPropName, true)) {
      started.problems.push_back("the device refused to be enabled");
    }
    if (!base->HostSetProperty(cPluginDeviceBase::kDataStatePropName,
                               static_cast<int>(AnalogSystem::kDataStateReceiving))) {
      started.problems.push_back("the device refused the data state \"receiving\"");
    }
    if (hooks.beforeCapture) hooks.beforeCapture(*base);
    // Set before the call, so that a StartCapture that throws still counts as called and the
    // caller knows to stop the capture.
    started.captureCalled = true;
    started.capturing = device->StartCapture();
  } catch (...) {
    started.problems.push_back("the device threw an exception while it was started");
    // capturing is still false here, as the exception came before its assignment.
    return started;
  }
  if (!started.capturing) started.problems.push_back("StartCapture failed");
  return started;
}

}  // namespace handcast::desk
