/*
 * Copies the state of each capturing device into a snapshot and hands the whole set to the web
 * view, at the pace the view sets through PublishDue. After publishing it asks the view for a new
 * viewer and words the line that the caller shows.
 */
#include "tools/host_simulator/web_view_hook.h"

namespace handcast::desk {

std::string PublishToWebView(WebView& view, double nowMs, const std::vector<std::unique_ptr<HostedDevice>>& devices) {
  // A call that comes too early also skips the viewer check below, so a newly opened page is
  // reported by a later call that is due.
  if (!view.PublishDue(nowMs)) return {};
  std::vector<DeviceSnapshot> snapshots;
  snapshots.reserve(devices.size());
  for (const auto& device : devices) {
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
    // Without a status the stream fields keep the snapshot's defaults.
    if (device->HasStreamStatus()) {
      snapshot.hasStreamStatus = true;
      snapshot.streamState = StreamStateWord(device->Stream().state);
      // Can be -1, when the stream never had data.
      snapshot.streamAgeMs = device->StreamAgeMs(nowMs);
      snapshot.streamFramesPerSecond = device->Stream().framesPerSecond;
      snapshot.streamText = device->Stream().sentence;
      snapshot.streamMeasured = device->Stream().measured;
      snapshot.streamLossPercent = device->Stream().lossPercent;
      snapshot.streamJitterMs = device->Stream().jitterMs;
      snapshot.streamReordered = device->Stream().reordered;
      snapshot.streamIgnored = device->Stream().ignored;
    }
    snapshots.push_back(std::move(snapshot));
  }
  // Published even when no device is capturing, with an empty list.
  view.Publish(nowMs, snapshots);

  int open = 0;
  if (!view.TakeNewViewer(open)) return {};
  return "hand view: a browser opened the view (" + std::to_string(open) + " open now)";
}

}  // namespace handcast::desk
