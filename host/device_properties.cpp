// The property side of the device base: the host's property names, the
// hooks a device type overrides when the host changes one, and the device's
// profile (what the host saves of a device and loads back). The properties
// themselves live in the device's cPropertySet, which has its own lock; nothing
// here touches the capture state or the frame ring (host/device.cpp).
#include "host/device.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

#include "host/property_text.h"

namespace AnalogSystem {

// FIXED: host. Motive names the standard properties so.
const char* const cPluginDeviceBase::kNamePropName = "Name";
const char* const cPluginDeviceBase::kDisplayNamePropName = "Display Name";
const char* const cPluginDeviceBase::kModelPropName = "Model";
const char* const cPluginDeviceBase::kSerialPropName = "Serial";
const char* const cPluginDeviceBase::kDeviceTypePropName = "Device Type";
const char* const cPluginDeviceBase::kEnabledPropName = "Enabled";
const char* const cPluginDeviceBase::kConnectedPropName = "Connected";
const char* const cPluginDeviceBase::kDataStatePropName = "Data State";
const char* const cPluginDeviceBase::kOrderPropName = "Order";
const char* const cPluginDeviceBase::kAssetPropName = "Asset";
const char* const cPluginDeviceBase::kGroupNamePropName = "Group Name";
const char* const cPluginDeviceBase::kChannelCountPropName = "Channel Count";
const char* const cPluginDeviceBase::kUserDataPropName = "User Data";
const char* const cPluginDeviceBase::kAppRunModePropName = "App Run Mode";
// The constant's name and its text can differ, as here. Lookups compare the text exactly, with
// case and spaces, so a changed text is a different property, and a profile saved under the old
// one no longer matches.
const char* const cPluginDeviceBase::kRatePropName = "Sample Rate";
const char* const cPluginDeviceBase::kSyncModePropName = "Sync Mode";
const char* const cPluginDeviceBase::kSyncStatusPropName = "Sync Status";
const char* const cPluginDeviceBase::kUseExternalClockPropName = "Use External Clock";
const char* const cPluginDeviceBase::kMocapRateMultiplePropName = "Mocap Rate Multiple";
const char* const cPluginDeviceBase::kMocapSyncFramePropName = "Mocap Sync Frame";
const char* const cPluginDeviceBase::kSyncFramePropName = "Sync Frame";
const char* const cPluginDeviceBase::kNeedDeviceSyncFramePropName = "Need Device Sync Frame";
const char* const cPluginDeviceBase::kNeedMocapSyncFramePropName = "Need Mocap Sync Frame";
const char* const cPluginDeviceBase::kMasterSerialPropName = "Master Serial";
const char* const cPluginDeviceBase::kUseDriftCorrectionPropName = "Use Drift Correction";
const char* const cPluginDeviceBase::kDriftCorrectionPropName = "Drift Correction";
const char* const cPluginDeviceBase::kScalePropName = "Scale";
const char* const cPluginDeviceBase::kCalOffsetPropName = "Calibration Offset";
const char* const cPluginDeviceBase::kCalSquareRotationPropName = "Calibration Square Rotation";
const char* const cPluginDeviceBase::kZeroPropName = "Zero";

// Reads a value of any kind as text, first into a stack buffer and again into a string of the
// right size when it is too long. A missing property gives the empty string, so the caller can't
// tell it from an empty text.
std::string internal::PropertyText(const cPropertySet& set, const char* name) {
  char small[256];
  int length = set.GetPropertyText(name, small, sizeof small);
  if (length < 0) return std::string();
  // The comparison is strict because the terminator needs a place too: a text of 255 characters is
  // taken from `small`, one of 256 goes on to a string of 257.
  if (length < static_cast<int>(sizeof small)) return std::string(small, length);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  length = set.GetPropertyText(name, &text[0], static_cast<int>(text.size()));
  // The set is unlocked between the two reads, so the text may have changed. If 300 characters
  // grew to 400, the buffer of 301 holds the first 300 and the result is cut there; if the
  // property is gone, the result is empty.
  text.resize(length < 0 ? 0 : std::min(static_cast<std::size_t>(length), text.size() - 1));
  return text;
}

void cPluginDeviceBase::OnPropertyChanged(const char*) {}

void cPluginDeviceBase::OnChannelPropertyChanged(int, const char*) {}

bool cPluginDeviceBase::ValidatePropertyChange(const char*) { return true; }

const char* cPluginDeviceBase::ProfileTypeName() const { return "PluginDevice"; }

const char* cPluginDeviceBase::ProfileLabel() const { return "Plug-in Device"; }

const char* cPluginDeviceBase::ProfileDescription() const { return "A device that a peripheral plug-in provides"; }

namespace {

// Calls `visit(name, flags)` for each persistent property of `properties`,
// in their order; names too long for the host's profile buffers are skipped.
template <typename Visit>
void ForEachPersistentProperty(const cPropertySet& properties, Visit visit) {
  // No lock is held across the walk, so `visit` may call back into the set. The count is read
  // once; if the set shrinks meanwhile, the name lookup fails with -1 and that index is skipped.
  for (int i = 0, count = properties.PropertyCount(); i < count; ++i) {
    char name[256];
    int length = properties.GetPropertyName(i, name, sizeof name);
    if (length < 0 || length >= static_cast<int>(sizeof name)) continue;
    PropertyFlags flags;
    if (properties.GetPropertyFlags(name, flags) && flags.persistent) visit(name, flags);
  }
}

}  // namespace

// Copies name, value and group of each persistent property into `profile`. Read-only ones are
// saved as well, though LoadFromProfile passes over them.
bool cPluginDeviceBase::SaveToProfile(cPropertySet& profile) const {
  try {
    ForEachPersistentProperty(*this, [&](const char* name, const PropertyFlags&) {
      char group[256] = "";
      GetPropertyGroup(name, group, sizeof group);
      switch (GetPropertyKind(name)) {
        // A choice is saved as its index, in an integer property; the choice texts are not saved.
        // Reordering a device's choices therefore changes what an existing profile selects.
        case PropertyKind::kInteger:
        case PropertyKind::kChoice: {
          int value = 0;
          GetProperty(name, value);
          // The final `true` replaces a property of the same name, so saving twice into one
          // profile leaves the newer values.
          profile.AddProperty(name, value, group, true);
          break;
        }
        case PropertyKind::kDouble: {
          double value = 0;
          GetProperty(name, value);
          profile.AddProperty(name, value, group, true);
          break;
        }
        case PropertyKind::kBoolean: {
          bool value = false;
          GetProperty(name, value);
          profile.AddProperty(name, value, group, true);
          break;
        }
        case PropertyKind::kText:
          profile.AddProperty(name, internal::PropertyText(*this, name).c_str(), group, true);
          break;
        // The property was removed after the walk read its flags; there is nothing to save.
        case PropertyKind::kNone:
          break;
      }
    });
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Walks the device's own properties, not those of the profile: entries the device doesn't have are
// ignored, and properties the profile lacks keep their values. A value that HostSetProperty
// refuses is passed over without ending the load.
bool cPluginDeviceBase::LoadFromProfile(const cPropertySet& profile) {
  try {
    ForEachPersistentProperty(*this, [&](const char* name, const PropertyFlags& flags) {
      if (flags.readOnly) return;
      // Loading is a host-side change: the device hears of every value.
      switch (profile.GetPropertyKind(name)) {
        // The kind here is that of the profile's entry, and the device's property may be of
        // another. An integer also sets a double, or a choice by index: a saved 2 is refused by a
        // device with only two choices, which keeps its current one.
        case PropertyKind::kInteger: {
          int value = 0;
          if (profile.GetProperty(name, value)) HostSetProperty(name, value);
          break;
        }
        case PropertyKind::kDouble: {
          double value = 0;
          if (profile.GetProperty(name, value)) HostSetProperty(name, value);
          break;
        }
        case PropertyKind::kBoolean: {
          bool value = false;
          if (profile.GetProperty(name, value)) HostSetProperty(name, value);
          break;
        }
        // On a choice property, a text selects the entry that reads the same.
        case PropertyKind::kText:
          HostSetProperty(name, internal::PropertyText(profile, name).c_str());
          break;
        // SaveToProfile writes choices as integers, so it leaves no entry of kind kChoice. kNone
        // means that the profile has no such property.
        case PropertyKind::kChoice:
        case PropertyKind::kNone:
          break;
      }
    });
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// HostSet in the property set calls this before it stores a value and HostChangedProperty after,
// both without the set's lock, so a device's overrides may read and write properties.
bool cPluginDeviceBase::AllowHostChange(const char* name) { return ValidatePropertyChange(name); }

void cPluginDeviceBase::HostChangedProperty(const char* name) { OnPropertyChanged(name); }

}  // namespace AnalogSystem
