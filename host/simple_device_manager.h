// SimpleDeviceManager: a complete, small IDeviceManager for the tests and the
// host simulator. It keeps what plug-ins hand it so that the caller can read
// it back: the host log (numbered lines, the newest 4096 kept, optionally
// echoed as they come), the factories (owned, destroyed with the manager in
// the order they came), the device messages, and a table of settings.
//
// Thread contract: every method may be called from any thread. The echo runs
// on the logging thread, one line at a time in log order; it must not log
// into the same manager.
#pragma once

#include <memory>

#include "host/analogsystem_api.h"
#include "host/device_manager.h"

namespace AnalogSystem {

class ANALOGSYSTEM_API SimpleDeviceManager : public IDeviceManager {
 public:
  using LogEcho = void (*)(void* context, const char* line, int level);

  SimpleDeviceManager();
  // Destroys the factories it was given.
  ~SimpleDeviceManager() override;

  SimpleDeviceManager(const SimpleDeviceManager&) = delete;
  SimpleDeviceManager& operator=(const SimpleDeviceManager&) = delete;

  int InterfaceVersion() const override;
  void AddFactory(IDeviceFactory* factory) override;
  int FactoryCount() const override;
  IDeviceFactory* Factory(int index) const override;
  void PostDeviceMessage(IDevice* device, const char* message, int code) override;
  void LogMessage(const char* message, int level) override;
  double HostTimeMs() const override;
  bool ReadIntSetting(const char* name, int* value) const override;
  bool WriteStringSetting(const char* name, const char* value) override;
  bool RemoveSetting(const char* name) override;
  bool ReadStringSetting(const char* name, char** value) const override;

  // Calls `echo(context, line, level)` for every later log line; null stops.
  void SetLogEcho(LogEcho echo, void* context);

  // The host log, numbered from 0 in the order the lines came.
  int LogLineCount() const;
  // Copies line `number` (and its level); -1 when it is not kept.
  int CopyLogLine(int number, char* text, int capacity, int* level) const;
  // Waits until LogLineCount() >= count or `timeoutMs` passed.
  bool WaitForLogLineCount(int count, int timeoutMs) const;

  // Waits until FactoryCount() >= count or `timeoutMs` passed.
  bool WaitForFactoryCount(int count, int timeoutMs) const;

  // Device messages, numbered from 0.
  int PostedMessageCount() const;
  // Copies message `number`; -1 when out of range. Any out pointer may be null.
  int CopyPostedMessage(int number, IDevice** device, char* text, int capacity, int* code) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace AnalogSystem
