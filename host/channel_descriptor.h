// AnalogChannelDescriptor: one channel of a device, described by properties
// of its own. The device creates its descriptors (AddChannelDescriptor) and
// owns them until it is destroyed, so a descriptor pointer stays valid for
// the device's life. A host-side change of a descriptor property is passed on
// to the device's OnChannelPropertyChanged with the channel's index.
//
// Thread contract: that of cPropertySet.
#pragma once

#include "host/analogsystem_api.h"
#include "host/property_set.h"

namespace AnalogSystem {

class cPluginDeviceBase;

// FIXED: host. Class name, base and slot order, as Motive's.
class ANALOGSYSTEM_API AnalogChannelDescriptor : public cPropertySet {
 public:
  // Property names of every descriptor, with their kinds and initial values.
  static const char* const kEnabledPropName;       // boolean, false
  static const char* const kUnitsPropName;         // text, ""
  static const char* const kNamePropName;          // text, the channel name
  static const char* const kMinVoltagePropName;    // double, -10
  static const char* const kMaxVoltagePropName;    // double, 10
  static const char* const kTerminalNamePropName;  // text, the channel name
  static const char* const kTerminalTypePropName;  // integer, the terminal type

  // Channel `channelIndex` of `device`, which must outlive the descriptor.
  AnalogChannelDescriptor(cPluginDeviceBase* device, int channelIndex, const char* name, int terminalType);
  ~AnalogChannelDescriptor() override;

  int Index() const;

 protected:
  void HostChangedProperty(const char* name) override;

 private:
  cPluginDeviceBase* owner;
  int index;
};

}  // namespace AnalogSystem
