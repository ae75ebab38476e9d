// ExampleGloveDeviceFactory: the devices it creates, fully described, and
// its name handling.
#include "plugin/glove_device_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/host_text.h"
#include "plugin/example_glove_device.h"

namespace VaviVaduzPluginDevices::ExampleDevice {
namespace {

using AnalogSystem::cPluginDeviceBase;
using AnalogSystem::text::PropertyText;

// MakesAFullyDescribedDevice compares Info() with these values as literals (id 2, battery 64,
// right side, "DefaultActor"), so a change here has to be repeated there.
GloveDeviceInfo RightHandInfo() {
  GloveDeviceInfo info;
  info.deviceId = 2;
  info.batteryLevel = 64;
  info.signalStrength = -40;
  info.handSide = kHandSideRight;
  info.actorName = "DefaultActor";
  return info;
}

// Takes over the raw pointer that CreateDevice returns, so the caller owns the device. The
// static_cast is unchecked and holds only while the factory makes ExampleGloveDevice objects.
// ASSERT_ macros work only in functions returning void, so a null device is left for the caller to
// assert on.
std::unique_ptr<ExampleGloveDevice> Create(AnalogSystem::IDeviceFactory& factory) {
  AnalogSystem::IDevice* device = factory.CreateDevice();
  // The host reaches its own part of every device it accepts.
  EXPECT_NE(cPluginDeviceBase::FromDevice(device), nullptr);
  return std::unique_ptr<ExampleGloveDevice>(static_cast<ExampleGloveDevice*>(device));
}

TEST(ExampleGloveDeviceFactory, MakesAFullyDescribedDevice) {
  // The name says left hand while the info says right. The checks below thus show that the name
  // properties come from the first argument and the hand side from the info, with neither derived
  // from the other.
  ExampleGloveDeviceFactory factory("DefaultActor_LeftHand", RightHandInfo());
  EXPECT_STREQ(factory.DeviceName(), "DefaultActor_LeftHand");
  std::unique_ptr<ExampleGloveDevice> device = Create(factory);
  ASSERT_NE(device, nullptr);

  struct Case {
    const char* property;
    const char* value;
  };
  const Case cases[] = {
      {cPluginDeviceBase::kNamePropName, "DefaultActor_LeftHand"},
      {cPluginDeviceBase::kDisplayNamePropName, "DefaultActor_LeftHand"},
      {cPluginDeviceBase::kModelPropName, "Glove Model"},
      {cPluginDeviceBase::kSerialPropName, "DefaultActor_LeftHand-serial"},
      {cPluginDeviceBase::kDeviceTypePropName, "5"},
      {cPluginDeviceBase::kRatePropName, "120"},
      {cPluginDeviceBase::kUseDriftCorrectionPropName, "true"},
      {cPluginDeviceBase::kOrderPropName, "0"},
      {cPluginDeviceBase::kChannelCountPropName, "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    EXPECT_EQ(PropertyText(*device, c.property), c.value);
  }
  // The factory's device arrives with its channels in place: 5 fingers x 3 joints x 4 components =
  // 60, all active.
  EXPECT_EQ(device->ChannelDescriptorCount(), 60);
  EXPECT_EQ(device->ActiveChannelCount(), 60);
  EXPECT_EQ(device->Info().deviceId, 2u);
  EXPECT_EQ(device->Info().batteryLevel, 64);
  EXPECT_EQ(device->Info().handSide, kHandSideRight);
  EXPECT_EQ(device->Info().actorName, "DefaultActor");
}

TEST(ExampleGloveDeviceFactory, ClassNameIsTheSameForEveryFactory) {
  ExampleGloveDeviceFactory left("A_LeftHand", GloveDeviceInfo{});
  ExampleGloveDeviceFactory right("B_RightHand", RightHandInfo());
  EXPECT_STREQ(left.DeviceClassName(), "ExampleGloveDevice");
  EXPECT_STREQ(right.DeviceClassName(), "ExampleGloveDevice");
}

TEST(ExampleGloveDeviceFactory, EachCallMakesAFurtherIndependentDevice) {
  ExampleGloveDeviceFactory factory("Actor_RightHand", RightHandInfo());
  std::unique_ptr<ExampleGloveDevice> first = Create(factory);
  std::unique_ptr<ExampleGloveDevice> second = Create(factory);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  // Both devices are alive during the rename, so state shared between them, or a display name read
  // back from the factory, would show up in the second one.
  first->SetProperty(cPluginDeviceBase::kDisplayNamePropName, "Renamed");
  EXPECT_EQ(PropertyText(*second, cPluginDeviceBase::kDisplayNamePropName), "Actor_RightHand");
  EXPECT_EQ(second->ChannelDescriptorCount(), 60);
}

TEST(ExampleGloveDeviceFactory, SerialOfAnOverlongNameIsCutToFit) {
  struct Case {
    std::size_t nameLength;
    std::size_t keptOfName;
  };
  // "%s-serial" fits 259 characters for names of up to 252.
  const Case cases[] = {{252, 252}, {253, 252}, {400, 252}, {0, 0}};
  // When space runs out the name gives way and the suffix stays whole. "-serial" takes 7
  // characters, so lengths 253 and 400 both end as 252 + 7 = 259, and an empty name leaves just
  // "-serial". The name property itself is not cut.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    const std::string name(c.nameLength, 'n');
    ExampleGloveDeviceFactory factory(name, RightHandInfo());
    std::unique_ptr<ExampleGloveDevice> device = Create(factory);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(PropertyText(*device, cPluginDeviceBase::kSerialPropName), name.substr(0, c.keptOfName) + "-serial");
    EXPECT_EQ(PropertyText(*device, cPluginDeviceBase::kNamePropName), name);
  }
  // Never inside a character: a 2-byte one across byte 252 goes whole.
  const std::string name = std::string(251, 'n') + "\xC3\xA9" + "_RightHand";
  // The two bytes of the last character before "_RightHand" are the 252nd and 253rd. A plain cut
  // at 252 would keep half of it and give invalid UTF-8, so the cut moves back to 251 and the
  // serial has 251 + 7 = 258 bytes.
  ExampleGloveDeviceFactory factory(name, RightHandInfo());
  std::unique_ptr<ExampleGloveDevice> device = Create(factory);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(PropertyText(*device, cPluginDeviceBase::kSerialPropName), std::string(251, 'n') + "-serial");
}

// Creation, use and deletion all go through the interface types, so this relies on the virtual
// destructors of IDeviceFactory and IDevice.
TEST(ExampleGloveDeviceFactory, HostDestroysItThroughTheInterface) {
  std::unique_ptr<AnalogSystem::IDeviceFactory> factory(
      new ExampleGloveDeviceFactory("Actor_LeftHand", RightHandInfo()));
  EXPECT_STREQ(factory->DeviceName(), "Actor_LeftHand");
  std::unique_ptr<AnalogSystem::IDevice> device(factory->CreateDevice());
  EXPECT_NE(device, nullptr);
  factory.reset();
  // The device outlives its factory.
  EXPECT_EQ(cPluginDeviceBase::FromDevice(device.get())->ChannelDescriptorCount(), 60);
}

}  // namespace
}  // namespace VaviVaduzPluginDevices::ExampleDevice
