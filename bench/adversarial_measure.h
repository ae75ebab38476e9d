// handcast-measure's adversarial item: what a real stream keeps of its poses
// while a second sender floods the plug-in with the costliest datagrams the
// limits admit.
//
// Thread contract: called from the main thread, which reads the device's
// frames; the two senders run on threads of their own.
#pragma once

#include "bench/measure_support.h"

namespace handcast::bench {

// The item's name for --only.
constexpr const char* kAdversarialItem = "adversarial";

// Runs the real stream (one actor, LZ4, 60 frames/s, from 127.0.0.1) for
// `seconds` alone, then for `seconds` beside 80 admitted adversarial
// datagrams a second from 127.0.0.2, then for `seconds` beside as many
// datagrams of an empty actor list, reading the first device's host frames
// at 120/s, and prints the poses per second delivered in each window. False
// when the measurement could not be made.
bool MeasureAdversarialStream(LoadedPlugin& plugin, LoopbackSender& sender, double seconds);

}  // namespace handcast::bench
