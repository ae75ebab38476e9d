/*
 * Keeps in memory what plug-ins hand over and gives it back on request. Factories, messages and
 * settings share one mutex, and waiting for factories uses that mutex with a condition variable.
 * Logging goes another way: a second mutex is held while the line is appended to the log, which
 * has its own lock, and while the echo runs, so a slow echo holds up other loggers but not the
 * rest. No method here takes both of the manager's mutexes.
 */
#include "host/simple_device_manager.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "host/device_factory.h"
#include "host/text_copy.h"
#include "host/text_log.h"
#include "util/annotated_mutex.h"

namespace AnalogSystem {

IDeviceManager::~IDeviceManager() = default;

struct SimpleDeviceManager::Impl {
  struct Message {
    IDevice* device;
    std::string text;
    int code;
  };

  internal::TextLog log;

  // Held while a line is appended and echoed, so echoes keep log order.
  handcast::Mutex echoMutex;
  LogEcho echo GUARDED_BY(echoMutex) = nullptr;
  void* echoContext GUARDED_BY(echoMutex) = nullptr;

  mutable handcast::Mutex mutex;
  mutable std::condition_variable factoryAdded;
  std::vector<IDeviceFactory*> factories GUARDED_BY(mutex);  // owned
  std::vector<Message> messages GUARDED_BY(mutex);
  std::map<std::string, std::string> settings GUARDED_BY(mutex);
};

SimpleDeviceManager::SimpleDeviceManager() : impl(new Impl) {}

SimpleDeviceManager::~SimpleDeviceManager() {
  // The list is taken out under the lock and destroyed without it, so a factory whose destructor
  // calls back into the manager finds no factories rather than a mutex its own thread already
  // holds.
  std::vector<IDeviceFactory*> factories;
  {
    handcast::MutexLock lock(impl->mutex);
    factories.swap(impl->factories);
  }
  for (IDeviceFactory* factory : factories) delete factory;
}

int SimpleDeviceManager::InterfaceVersion() const { return 1; }

void SimpleDeviceManager::AddFactory(IDeviceFactory* factory) {
  if (factory == nullptr) return;
  {
    handcast::MutexLock lock(impl->mutex);
    try {
      impl->factories.push_back(factory);
    } catch (const std::bad_alloc&) {
      // Owned from the call on, so it is not leaked even when it cannot be kept.
      delete factory;
      return;
    }
  }
  impl->factoryAdded.notify_all();
}

int SimpleDeviceManager::FactoryCount() const {
  handcast::MutexLock lock(impl->mutex);
  return static_cast<int>(impl->factories.size());
}

IDeviceFactory* SimpleDeviceManager::Factory(int index) const {
  handcast::MutexLock lock(impl->mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= impl->factories.size()) return nullptr;
  return impl->factories[static_cast<std::size_t>(index)];
}

void SimpleDeviceManager::PostDeviceMessage(IDevice* device, const char* message, int code) {
  // When memory runs out the message is dropped and the caller is not told.
  try {
    handcast::MutexLock lock(impl->mutex);
    impl->messages.push_back(Impl::Message{device, message != nullptr ? message : "", code});
  } catch (const std::bad_alloc&) {
  }
}

void SimpleDeviceManager::LogMessage(const char* message, int level) {
  if (message == nullptr) message = "";
  handcast::MutexLock lock(impl->echoMutex);
  // Append has released the log's own lock by the time the echo runs, so the echo may read lines
  // back, but SetLogEcho would take echoMutex a second time. A line the log could not keep is not
  // echoed.
  if (impl->log.Append(message, level) && impl->echo != nullptr) {
    impl->echo(impl->echoContext, message, level);
  }
}

double SimpleDeviceManager::HostTimeMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SimpleDeviceManager::ReadIntSetting(const char* name, int* value) const {
  if (name == nullptr || value == nullptr) return false;
  handcast::MutexLock lock(impl->mutex);
  auto it = impl->settings.find(name);
  // strtol reads nothing from an empty text yet leaves `end` at its terminating zero, so without
  // this test an empty setting would read as 0.
  if (it == impl->settings.end() || it->second.empty()) return false;
  // strtol sets errno on overflow but never clears it.
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(it->second.c_str(), &end, 10);
  // Text after the number fails, so "12ms" is refused, while leading spaces pass. The INT limits
  // matter where long has 64 bits: 2147483648 parses without error there but does not fit an int.
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool SimpleDeviceManager::WriteStringSetting(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return false;
  try {
    handcast::MutexLock lock(impl->mutex);
    impl->settings[name] = value;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool SimpleDeviceManager::RemoveSetting(const char* name) {
  if (name == nullptr) return false;
  handcast::MutexLock lock(impl->mutex);
  return impl->settings.erase(name) > 0;
}

bool SimpleDeviceManager::ReadStringSetting(const char* name, char** value) const {
  if (name == nullptr || value == nullptr || *value == nullptr) return false;
  handcast::MutexLock lock(impl->mutex);
  auto it = impl->settings.find(name);
  if (it == impl->settings.end()) return false;
  // The caller's buffer must hold kSettingTextCapacity characters, as no size is passed in; a
  // longer text is cut and still counts as success.
  internal::CopyText(it->second, *value, kSettingTextCapacity);
  return true;
}

void SimpleDeviceManager::SetLogEcho(LogEcho echo, void* context) {
  // Waits for a running echo to finish, so after the return the former echo and its context are no
  // longer used.
  handcast::MutexLock lock(impl->echoMutex);
  impl->echo = echo;
  impl->echoContext = context;
}

int SimpleDeviceManager::LogLineCount() const { return impl->log.Count(); }

int SimpleDeviceManager::CopyLogLine(int number, char* text, int capacity, int* level) const {
  return impl->log.Copy(number, text, capacity, level);
}

bool SimpleDeviceManager::WaitForLogLineCount(int count, int timeoutMs) const {
  return impl->log.WaitForCount(count, timeoutMs);
}

bool SimpleDeviceManager::WaitForFactoryCount(int count, int timeoutMs) const {
  // Cast directly, -1 would become the largest size_t, a count never reached.
  const std::size_t wanted = static_cast<std::size_t>(count < 0 ? 0 : count);
  handcast::MutexLock lock(impl->mutex);
  // The predicate is tested before waiting, so a count already reached succeeds even with a
  // timeout of 0. The mutex is free during the wait, which lets AddFactory in.
  return impl->factoryAdded.wait_for(lock.ForWait(), std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                                     [&]() REQUIRES(impl->mutex) { return impl->factories.size() >= wanted; });
}

int SimpleDeviceManager::PostedMessageCount() const {
  handcast::MutexLock lock(impl->mutex);
  return static_cast<int>(impl->messages.size());
}

int SimpleDeviceManager::CopyPostedMessage(int number, IDevice** device, char* text, int capacity, int* code) const {
  handcast::MutexLock lock(impl->mutex);
  if (number < 0 || static_cast<std::size_t>(number) >= impl->messages.size()) return -1;
  const Impl::Message& message = impl->messages[static_cast<std::size_t>(number)];
  if (device != nullptr) *device = message.device;
  if (code != nullptr) *code = message.code;
  return internal::CopyText(message.text, text, capacity);
}

}  // namespace AnalogSystem
