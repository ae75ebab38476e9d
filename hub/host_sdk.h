// The host's plug-in classes (namespace AnalogSystem), as the plug-in and the
// hub include them: from our stand-in (host/, the `analogsystem` library) in
// every build of this project, or from the host's own SDK when the build is
// configured with HANDCAST_HOST_SDK_INCLUDE and HANDCAST_HOST_SDK_LIBRARY
// (which define HANDCAST_HOST_SDK).
//
// Both declare the classes, operations and property-name constants under the
// names the plug-in uses. What the plug-in needs beyond those names, and
// whose spelling in the SDK we do not know, is kept here and only here: the
// SDK's header file names and the value of the data state property while the
// host receives a device's data. A maintainer with the SDK adapts this file.
// It lives in hub/, the lowest folder that calls the host, so that plugin/
// reads it from below; not in host/, which a build against the SDK never reads.
#pragma once

#ifdef HANDCAST_HOST_SDK
// The SDK's headers that declare IDeviceManager, PluginDeviceFactory,
// cPluginDevice<T> (with cPluginDeviceBase, cPropertySet,
// AnalogChannelDescriptor) and AnalogFrame<T>.
#include "AnalogSystem.h"
#else
#include "host/device.h"
#include "host/device_factory.h"
#include "host/device_manager.h"
#endif

namespace handcast::host_sdk {

// The value of cPluginDeviceBase::kDataStatePropName while the host receives
// the device's data.
constexpr int kDataStateReceiving = 2;

}  // namespace handcast::host_sdk
