/*
 * Turns a device name and a GloveDeviceInfo into a factory, and that factory into ready glove
 * devices on request. MakeGloveDeviceFactory builds the factory, which stores the info and passes
 * the name to its base; CreateDevice reads both back, so it can run repeatedly without further
 * input. It sets the properties first, then adds the channels, and hands the finished device over
 * as a raw pointer.
 */
#include "plugin/glove_device_factory.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "plugin/example_glove_device.h"
#include "util/utf8_cut.h"

namespace VaviVaduzPluginDevices {

GloveDeviceFactoryBase::GloveDeviceFactoryBase(const char* name) : PluginDeviceFactory(name) {}

GloveDeviceFactoryBase::~GloveDeviceFactoryBase() = default;

namespace ExampleDevice {

namespace {
// In bytes, with the terminating zero: the name keeps at most 260 - 1 - 7 = 252 of them, which
// leaves room for the suffix.
constexpr int kSerialCapacity = 260;
constexpr int kSerialSuffixLength = 7;  // "-serial"
}  // namespace

ExampleGloveDeviceFactory::ExampleGloveDeviceFactory(std::string name, GloveDeviceInfo deviceInfo)
    : GloveDeviceFactoryBase(name.c_str()), info(std::move(deviceInfo)) {}

ExampleGloveDeviceFactory::~ExampleGloveDeviceFactory() = default;

const char* ExampleGloveDeviceFactory::DeviceClassName() const { return kDeviceClassName; }

AnalogSystem::IDevice* ExampleGloveDeviceFactory::CreateDevice() {
  // The host called us: nothing may escape back into it.
  try {
    // Owned here until the release below, so an exception in a later step also deletes the
    // half-built device.
    auto device = std::make_unique<ExampleGloveDevice>(info);
    device->SetProperty(ExampleGloveDevice::kNamePropName, DeviceName());
    device->SetProperty(ExampleGloveDevice::kDisplayNamePropName, DeviceName());
    device->SetProperty(ExampleGloveDevice::kModelPropName, kModelName);
    // "%s-serial" in 260 characters: a longer name is cut to fit, between
    // two characters.
    const std::string_view name = handcast::Utf8Prefix(DeviceName(), kSerialCapacity - 1 - kSerialSuffixLength);
    char serial[kSerialCapacity];
    // The precision bounds the read: a name that was cut has no terminating zero at the cut.
    std::snprintf(serial, sizeof serial, "%.*s-serial", static_cast<int>(name.size()), name.data());
    device->SetProperty(ExampleGloveDevice::kSerialPropName, serial);
    device->SetProperty(ExampleGloveDevice::kDeviceTypePropName, kDeviceType);
    device->SetProperty(ExampleGloveDevice::kRatePropName, kDefaultSampleRate);
    device->SetProperty(ExampleGloveDevice::kUseDriftCorrectionPropName, true);
    device->SetProperty(ExampleGloveDevice::kOrderPropName, 0);
    GloveDeviceBase::CreateGloveChannels(device.get());
    return device.release();
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<AnalogSystem::PluginDeviceFactory> MakeGloveDeviceFactory(const std::string& name,
                                                                          const GloveDeviceInfo& info) {
  return std::make_unique<ExampleGloveDeviceFactory>(name, info);
}

}  // namespace ExampleDevice
}  // namespace VaviVaduzPluginDevices
