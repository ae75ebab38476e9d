// How the simulator's devices reach the hand view: called by the main loop
// after each read of the frame rings, on the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/hand_view/web_view.h"
#include "tools/host_simulator/hosted_device.h"

namespace handcast::desk {

// Publishes the devices' latest frames when the view is due for a snapshot.
// Returns a line to show when a browser has opened the view since the last
// call (so the user sees that the page connected), else an empty string.
std::string PublishToWebView(WebView& view, double nowMs, const std::vector<std::unique_ptr<HostedDevice>>& devices);

}  // namespace handcast::desk
