// How the simulator's devices reach the hand view: called by the main loop
// after each read of the frame rings, on the main thread.
#pragma once

#include <memory>
#include <vector>

#include "tools/host/hosted_device.h"
#include "tools/host/web_view.h"

namespace handcast::host {

// Publishes the devices' latest frames when the view is due for a snapshot.
void PublishToWebView(WebView& view, double nowMs,
                      const std::vector<std::unique_ptr<HostedDevice>>& devices);

}  // namespace handcast::host
