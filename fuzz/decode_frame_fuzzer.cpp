// Feeds arbitrary payload text to DecodeFrame, as the pipeline does after its
// plausibility checks, and every hand of what it decodes to the finger
// conversion. Beyond the sanitizers' findings, it stops on a broken promise:
// more actors than the limit, or a converted hand that would not pass the
// publication check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame_decoder.h"
#include "pose/finger_rotation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RokokoFrame frame;
  const bool decoded = DecodeFrame(text, frame);
  if (frame.actors.size() > kMaxActorsPerFrame) std::abort();
  if (!decoded) return 0;

  const LogSink discard = [](const std::string&) {};
  std::vector<FingerJointRotation> hand;
  for (const RokokoActor& actor : frame.actors) {
    for (std::int32_t side : {kHandSideLeft, kHandSideRight}) {
      hand.assign(kFingerJointCount, FingerJointRotation{});
      CopyRawFingerRotations(actor.body, side, hand);
      for (int k = 0; k < kFingerJointCount; ++k) hand[static_cast<std::size_t>(k)].index = k;
      ConvertHandToLocalRotations(hand, actor.body, side, discard);
      for (const FingerJointRotation& e : hand) {
        if (!IsValidRotation(e.w, e.x, e.y, e.z)) std::abort();
      }
    }
  }
  return 0;
}
