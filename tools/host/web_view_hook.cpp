/*
 * Copies the capturing devices into snapshots and hands them to the view, returning early when no
 * snapshot is due so that no frame is copied in vain.
 */
#include "tools/host/web_view_hook.h"

namespace handcast::host {

void PublishToWebView(WebView& view, double nowMs,
                      const std::vector<std::unique_ptr<HostedDevice>>& devices) {
  if (!view.PublishDue(nowMs)) return;
  std::vector<DeviceSnapshot> snapshots;
  snapshots.reserve(devices.size());
  for (const auto& device : devices) {
    // Devices that are not capturing are left out, so they are missing from the next snapshot.
    if (!device->Capturing()) continue;
    DeviceSnapshot snapshot;
    snapshot.name = device->Name();
    snapshot.actor = device->Actor();
    snapshot.hand = device->Hand();
    snapshot.framesPerSecond = device->RecentRate();
    snapshot.committedFrames = device->CommittedFrames();
    snapshot.hasFrame = device->HasFrame();
    snapshot.frameId = device->LastFrameId();
    snapshot.channels = device->LatestValues();
    snapshots.push_back(std::move(snapshot));
  }
  view.Publish(nowMs, snapshots);
}

}  // namespace handcast::host
