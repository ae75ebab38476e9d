// IDeviceManager: the host's object that plug-ins talk to. The host hands it
// to the plug-in's enumeration entry point; plug-ins give it their device
// factories, write lines to the host log and read host settings through it.
//
// Thread contract: implementations accept every call from any thread (a
// plug-in calls AddFactory and LogMessage from threads of its own).
#pragma once

#include "host/analogsystem_api.h"

namespace AnalogSystem {

class IDevice;
class IDeviceFactory;

// Size of the caller's buffer that ReadStringSetting writes into.
constexpr int kSettingTextCapacity = 260;

// FIXED: host. Class name and slot order: the plug-in calls Motive's
// manager through this layout.
class ANALOGSYSTEM_API IDeviceManager {
 public:
  virtual ~IDeviceManager();

  // Version of this interface; 1.
  virtual int InterfaceVersion() const = 0;

  // Takes `factory` with ownership (null is ignored); the host creates
  // devices through it later and destroys it through its virtual destructor.
  virtual void AddFactory(IDeviceFactory* factory) = 0;

  virtual int FactoryCount() const = 0;
  // The factory added as number `index` (from 0), still owned by the
  // manager; null when out of range.
  virtual IDeviceFactory* Factory(int index) const = 0;

  // A message from a device to the host. Code 5 asks the host to read the
  // device's properties again (the device has been configured).
  virtual void PostDeviceMessage(IDevice* device, const char* message, int code) = 0;

  // One line in the host log; `level` 0 is information.
  virtual void LogMessage(const char* message, int level) = 0;

  // Milliseconds of the host's monotonic clock.
  virtual double HostTimeMs() const = 0;

  // Host settings, kept as texts by name.
  // The setting read as a decimal integer; false when it is missing or is
  // not one (then *value is untouched).
  virtual bool ReadIntSetting(const char* name, int* value) const = 0;
  virtual bool WriteStringSetting(const char* name, const char* value) = 0;
  virtual bool RemoveSetting(const char* name) = 0;
  // True when the setting exists; its text, cut to kSettingTextCapacity - 1
  // characters, is then in the buffer of kSettingTextCapacity characters
  // that *value points to. False (buffer untouched) otherwise, also when
  // value or *value is null.
  virtual bool ReadStringSetting(const char* name, char** value) const = 0;
};

}  // namespace AnalogSystem
