/*
 * Sets up the properties that describe one channel and passes host-side changes of them on to the
 * owning device. The constructor gives each property its initial value; after that the device
 * learns of a change only as channel index and property name, and reads the new value from the
 * descriptor.
 */
#include "host/channel_descriptor.h"

#include "host/device.h"

namespace AnalogSystem {

// FIXED: host. Motive names the channel properties so.
const char* const AnalogChannelDescriptor::kEnabledPropName = "AnalogChannel_Enabled";
const char* const AnalogChannelDescriptor::kUnitsPropName = "AnalogChannel_Units";
const char* const AnalogChannelDescriptor::kNamePropName = "AnalogChannel_Name";
const char* const AnalogChannelDescriptor::kMinVoltagePropName = "AnalogChannel_MinVoltage";
const char* const AnalogChannelDescriptor::kMaxVoltagePropName = "AnalogChannel_MaxVoltage";
const char* const AnalogChannelDescriptor::kTerminalNamePropName = "AnalogChannel_TerminalName";
const char* const AnalogChannelDescriptor::kTerminalTypePropName = "AnalogChannel_TerminalType";

AnalogChannelDescriptor::AnalogChannelDescriptor(cPluginDeviceBase* device, int channelIndex, const char* name,
                                                 int terminalType)
    : owner(device), index(channelIndex) {
  const char* group = "Channel";
  AddProperty(kEnabledPropName, false, group, false);
  AddProperty(kUnitsPropName, "", group, false);
  AddProperty(kNamePropName, name, group, false);
  // The type of the initial value picks the property's kind: -10.0 makes a double, where -10 would
  // make an integer.
  AddProperty(kMinVoltagePropName, -10.0, group, false);
  AddProperty(kMaxVoltagePropName, 10.0, group, false);
  AddProperty(kTerminalNamePropName, name, group, false);
  AddProperty(kTerminalTypePropName, terminalType, group, false);
}

AnalogChannelDescriptor::~AnalogChannelDescriptor() = default;

int AnalogChannelDescriptor::Index() const { return index; }

// A descriptor built with a null device still keeps its properties, but its changes are reported
// to nobody.
void AnalogChannelDescriptor::HostChangedProperty(const char* name) {
  if (owner != nullptr) owner->OnChannelPropertyChanged(index, name);
}

}  // namespace AnalogSystem
