// Helpers for the suites that drive the built plug-in library the way the
// host does (tests/fault_test.cpp, tests/flood_test.cpp): the library loaded
// by path with its three entry points, devices created and captured as the
// host creates them, and a UDP sender on loopback; the host log to read
// back comes with them from host_log.h.
//
// Thread contract: each helper is used from the test's thread, except
// LoopbackSender::Send, which one sender thread may call at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/device.h"
#include "host/device_factory.h"
#include "host/simple_device_manager.h"
#include "host_log.h"
#include "platform/library.h"
#include "platform/winsock.h"

namespace handcast::testing {

// The plug-in library beside the test (bin/Handcast.so or Handcast.dll).
class LoadedPlugin {
 public:
  // The entry points as the host declares them, written out here rather
  // than taken from plugin/plugin_exports.h, so that an export whose
  // signature drifts from the host's shows in the tests.
  using VersionFunction = void (*)(void*, void*, void*, std::int32_t*, std::int32_t*, std::int32_t*);
  using EnumerateFunction = int (*)(AnalogSystem::IDeviceManager*);
  using UnloadFunction = int (*)();

  LoadedPlugin() {
    static int marker;
    library = platform::LoadLibraryFile(
        platform::JoinPath(platform::ModuleFolder(&marker), platform::SharedLibraryFileName(L"Handcast")));
    if (library == nullptr) return;
    enumerate = reinterpret_cast<EnumerateFunction>(platform::GetLibraryFunction(library, "DLLEnumerateDeviceFactories"));
    unload = reinterpret_cast<UnloadFunction>(platform::GetLibraryFunction(library, "PluginDLLUnload"));
  }
  ~LoadedPlugin() {
    if (unload != nullptr) unload();
    if (library != nullptr) platform::FreeLibraryFile(library);
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool Ready() const { return enumerate != nullptr && unload != nullptr; }

  platform::LibraryHandle library = nullptr;
  EnumerateFunction enumerate = nullptr;
  UnloadFunction unload = nullptr;
};

// What the host does with a new factory: create the device, configure it,
// set its rate, enable it, mark it receiving, start capture. The caller owns
// the device (stop its capture, then delete it).
inline AnalogSystem::cPluginDeviceBase* StartDevice(AnalogSystem::IDeviceFactory* factory,
                                                    AnalogSystem::IDeviceManager* manager, double rate) {
  AnalogSystem::IDevice* device = factory->CreateDevice();
  if (device == nullptr) return nullptr;
  AnalogSystem::cPluginDeviceBase* base = AnalogSystem::cPluginDeviceBase::FromDevice(device);
  base->SetDeviceManager(manager);
  EXPECT_TRUE(device->Configure());
  base->HostSetProperty(AnalogSystem::cPluginDeviceBase::kRatePropName, rate);
  base->HostSetProperty(AnalogSystem::cPluginDeviceBase::kEnabledPropName, true);
  base->HostSetProperty(AnalogSystem::cPluginDeviceBase::kDataStatePropName, 2);
  EXPECT_TRUE(device->StartCapture());
  return base;
}

// A UDP socket that sends to 127.0.0.1 only.
class LoopbackSender {
 public:
  LoopbackSender() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Room for the largest datagram UDP can carry, on every system.
    const int sendBuffer = 1 << 20;
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
               static_cast<socklen_t>(sizeof(sendBuffer)));
  }
  ~LoopbackSender() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;

  bool Send(const std::vector<std::uint8_t>& bytes, int port = 14043) {
    sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<unsigned short>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    return sendto(socket_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                  reinterpret_cast<const sockaddr*>(&to), static_cast<socklen_t>(sizeof(to))) ==
           static_cast<int>(bytes.size());
  }
  bool Send(const std::string& text, int port = 14043) {
    return Send(std::vector<std::uint8_t>(text.begin(), text.end()), port);
  }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

// A socket bound to every interface on `port`, without address sharing, so
// that nobody else can bind the port while it lives.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    holding_ = socket_ != INVALID_SOCKET &&
               bind(socket_, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(sizeof(address))) == 0;
  }
  ~PortHolder() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool Holding() const { return holding_; }

 private:
  bool started_ = false;
  bool holding_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace handcast::testing
