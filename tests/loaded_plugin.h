// Helpers for the suites that drive the built plug-in library the way the
// host does (tests/fault_test.cpp, tests/flood_test.cpp): the library loaded
// by path with its three entry points and devices started, both as
// handcast-host does it (tools/plugin_host/), and a UDP sender on loopback; the host
// log to read back comes with them from host_log.h.
//
// Thread contract: each helper is used from the test's thread, except
// LoopbackSender::Send, which one sender thread may call at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host/device.h"
#include "host/device_factory.h"
#include "host/simple_device_manager.h"
#include "host_log.h"
#include "platform/library.h"
#include "platform/udp_sender.h"
#include "platform/winsock.h"
#include "plugin/plugin_exports.h"
#include "stream/stream_port.h"
#include "tools/plugin_host/host_start.h"
#include "tools/plugin_host/plugin_library.h"

namespace handcast::testing {

// The plug-in library beside the test (bin/Handcast.so or Handcast.dll),
// loaded with the host simulator's loader.
class LoadedPlugin {
 public:
  // The entry points as the host declares them, written out here rather
  // than taken from plugin/plugin_exports.h, so that an export whose
  // signature drifts from the host's shows in the tests.
  using VersionFunction = void (*)(void*, void*, void*, std::int32_t*, std::int32_t*, std::int32_t*);
  using EnumerateFunction = int (*)(AnalogSystem::IDeviceManager*);
  using UnloadFunction = int (*)();
  static_assert(std::is_same_v<VersionFunction, decltype(&DLLVersion)> &&
                    std::is_same_v<EnumerateFunction, decltype(&DLLEnumerateDeviceFactories)> &&
                    std::is_same_v<UnloadFunction, decltype(&PluginDLLUnload)>,
                "the plug-in's exports differ from the host's entry points");
  static_assert(std::is_same_v<VersionFunction, desk::PluginLibrary::VersionEntry> &&
                    std::is_same_v<EnumerateFunction, desk::PluginLibrary::EnumerateEntry> &&
                    std::is_same_v<UnloadFunction, desk::PluginLibrary::UnloadEntry>,
                "the host simulator's loader calls the entry points with other signatures than the host's");

  LoadedPlugin() {
    static int marker;
    if (!library.Load(platform::JoinPath(platform::ModuleFolder(&marker), platform::SharedLibraryFileName(L"Handcast")),
                      error)) {
      return;
    }
    enumerate = library.enumerate;
    unload = library.unload;
  }
  ~LoadedPlugin() {
    if (unload != nullptr) unload();
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool Ready() const { return enumerate != nullptr && unload != nullptr; }

  desk::PluginLibrary library;
  // Why the library could not be loaded; empty when it was.
  std::string error;
  EnumerateFunction enumerate = nullptr;
  UnloadFunction unload = nullptr;
};

// The host's start sequence (tools/plugin_host/host_start.h) for the device of
// `factory` at `rate`. The caller owns the device (stop its capture, then
// delete it); null when CreateDevice made none.
inline AnalogSystem::cPluginDeviceBase* StartDevice(AnalogSystem::IDeviceFactory* factory,
                                                    AnalogSystem::IDeviceManager* manager, double rate) {
  desk::StartedDevice started = desk::StartDevice(factory, manager, rate);
  std::string problems;
  for (const std::string& problem : started.problems) problems += problem + "; ";
  EXPECT_TRUE(started.configured) << problems;
  EXPECT_TRUE(started.capturing) << problems;
  started.device.release();
  return started.base;
}

// A UDP socket that sends to 127.0.0.1 only: to the plug-in's port, or to
// `port`.
class LoopbackSender {
 public:
  LoopbackSender() {
    platform::UdpSender::Options options;
    // Room for the largest datagram UDP can carry, on every system.
    options.sendBufferBytes = 1 << 20;
    sender_.Open(platform::LoopbackIPv4(), kStreamPort, options);
  }

  bool Send(const std::vector<std::uint8_t>& bytes, int port = kStreamPort) {
    return sender_.SendTo(platform::LoopbackIPv4(), port, bytes);
  }
  bool Send(const std::string& text, int port = kStreamPort) {
    return sender_.SendTo(platform::LoopbackIPv4(), port, text);
  }

 private:
  platform::UdpSender sender_;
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
