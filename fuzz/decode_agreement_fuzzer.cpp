// Holds the fast decoder to the decoder of record: every input goes to
// DecodeFrame (nlohmann json) and to FastFrameDecoder, whose fast path alone
// may decline but, when it accepts, must give DecodeFrame's result and its
// frame bit for bit (every actor, name, slot flag, position, rotation and the
// timestamp; NaN by its bits); when it declines it must leave the frame
// untouched. Decode, the fast path with its fallback as the pipeline runs it,
// must match DecodeFrame in every case, failures and the frame they leave
// included. One decoder object serves every input, as one serves every
// datagram in the plug-in, so that nothing may leak from one into the next.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "tests/frame_difference.h"

namespace {

[[noreturn]] void Disagree(const char* what, const std::string& where) {
  std::printf("decoders disagree: %s%s%s\n", what, where.empty() ? "" : ": ", where.c_str());
  std::fflush(stdout);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FastFrameDecoder decoder;
  // As the pipeline holds it: the text, then the padding, in one buffer.
  std::string buffer(reinterpret_cast<const char*>(data), size);
  buffer.append(kFrameTextPadding, ' ');
  const std::string_view text(buffer.data(), size);

  RokokoFrame reference;
  const bool referenceOk = DecodeFrame(text, reference);

  RokokoFrame fast;
  if (decoder.DecodeFast(text, fast)) {
    if (!referenceOk) Disagree("the fast path accepted what DecodeFrame refuses", "");
    const std::string difference = handcast::testing::FrameDifference(fast, reference);
    if (!difference.empty()) Disagree("different frames", difference);
  } else {
    const std::string difference = handcast::testing::FrameDifference(fast, RokokoFrame{});
    if (!difference.empty()) Disagree("the fast path declined but changed the frame", difference);
  }

  RokokoFrame combined;
  if (decoder.Decode(text, combined) != referenceOk) Disagree("Decode and DecodeFrame return differently", "");
  const std::string difference = handcast::testing::FrameDifference(combined, reference);
  if (!difference.empty()) Disagree("Decode leaves another frame than DecodeFrame", difference);
  return 0;
}
