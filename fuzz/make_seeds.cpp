// handcast-seeds: writes the fuzzers' seed corpora, made by our own tools
// (the synthetic scene, its LZ4 framing, liblz4), into a folder of the build
// tree: OUT/datagram_pipeline, OUT/lz4_library and OUT/decode_frame, one file
// per seed. The seeds are the same every run (fixed random seeds), so the
// corpora only change when the tools do.
//
//   handcast-seeds OUT
#include <lz4frame.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/datagram_mix.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"

namespace {

namespace fs = std::filesystem;
namespace mix = handcast::mix;
using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the bytes as they are on every platform, and an existing file of the same name
// is replaced. An empty seed skips fwrite and still leaves an empty file.
bool WriteSeed(const fs::path& folder, const std::string& name, const Bytes& bytes) {
  std::FILE* file = std::fopen((folder / name).string().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, since buffered bytes may reach the disk only at that point.
  return std::fclose(file) == 0 && written;
}

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// An LZ4 frame of `text` with liblz4's preferences as given.
Bytes Lz4Frame(const std::string& text, const LZ4F_preferences_t& preferences) {
  // The bound is liblz4's worst case for this length under these preferences, so compression
  // cannot run out of room; the buffer is cut to the real length afterwards.
  Bytes out(LZ4F_compressFrameBound(text.size(), &preferences));
  const std::size_t written = LZ4F_compressFrame(out.data(), out.size(), text.data(), text.size(), &preferences);
  // A failed compression becomes an empty seed, which main refuses, so the run ends with an error
  // naming that seed.
  if (LZ4F_isError(written)) return {};
  out.resize(written);
  return out;
}

// All zeros selects liblz4's defaults. A contentSize of 0 means unknown, so a frame made with
// these preferences states no content size in its header.
LZ4F_preferences_t Preferences() {
  LZ4F_preferences_t preferences;
  std::memset(&preferences, 0, sizeof(preferences));
  return preferences;
}

// The name becomes the file name inside the corpus folder, so it must be unique within one list: a
// later seed of the same name would overwrite the earlier one.
struct Seed {
  std::string name;
  Bytes bytes;
};

// One generator serves all the calls in order, so inserting a kind or raising perKind can change
// the bytes of the seeds that follow. Append new kinds at the end to leave the earlier seeds as
// they are.
std::vector<Seed> MixSeeds(std::initializer_list<mix::Kind> kinds, int perKind, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Seed> seeds;
  for (mix::Kind kind : kinds) {
    for (int i = 0; i < perKind; ++i) {
      seeds.push_back(
          {std::string(mix::KindName(kind)) + "-" + std::to_string(i), mix::MakeDatagram(kind, random).bytes});
    }
  }
  return seeds;
}

// A synthetic frame of `actors` performers in Rokoko Studio's JSON v4 layout.
std::string V4SceneJson(int actors, std::int64_t index) {
  // The division is done in double so that the fraction survives: at an fps of 30, index 9 would
  // give 0.3.
  handcast::scene::SceneOptions options;
  options.actorCount = actors;
  options.format = handcast::scene::SceneFormat::kJsonV4;
  return handcast::scene::MakeSceneFrame(options, index, static_cast<double>(index) / options.fps);
}

std::vector<Seed> PipelineSeeds() {
  using mix::Kind;
  std::vector<Seed> seeds =
      MixSeeds({Kind::kShort, Kind::kTruncatedJson, Kind::kCorruptJson, Kind::kRandomBytes, Kind::kPrefixedPlain,
                Kind::kLz4HugeClaim, Kind::kLz4Garbage, Kind::kLz4NotJson, Kind::kTooManyActors, Kind::kDeepNesting},
               2, 14043);
  // The content is one byte more than 10 * 1024 * 1024, but only the compressed frame has to stay
  // within the size main accepts.
  seeds.push_back({"lz4-bomb", mix::Lz4FrameOfRepeatedBytes(10485761)});
  for (int actors : {1, 2, 4}) {
    // These frames go out uncompressed, so their full text must fit in kLargestDelivered or main
    // stops; that bounds the actor counts usable here. The LZ4 seeds below are measured after
    // compression.
    seeds.push_back({"plain-" + std::to_string(actors) + "-actors", mix::ValidDatagram(actors, 7, false, false)});
  }
  for (int actors : {1, 3, 10}) {
    seeds.push_back({"lz4-" + std::to_string(actors) + "-actors", mix::ValidDatagram(actors, 11, true, false)});
  }
  seeds.push_back({"prefixed-lz4-2-actors", mix::ValidDatagram(2, 13, true, true)});
  seeds.push_back({"hands-only-10-actors", Text(mix::SceneJson(10, 17, true))});
  seeds.push_back({"no-actors", Text("{\"scene\":{\"timestamp\":2.5,\"actors\":[]}}")});
  seeds.push_back({"newer-layout", Text("{\"scene\":{\"timestamp\":1,\"newtons\":[{\"name\":\"Ann\"}]}}")});
  seeds.push_back({"v4-plain-2-newtons", Text(V4SceneJson(2, 9))});
  seeds.push_back({"v4-lz4-3-newtons", handcast::scene::CompressLz4Frame(V4SceneJson(3, 19))});
  return seeds;
}

std::vector<Seed> Lz4LibrarySeeds() {
  const std::string one = mix::SceneJson(1, 3, false);
  const std::string hands = mix::SceneJson(4, 5, true);
  std::vector<Seed> seeds;
  seeds.push_back({"scene-content-size", handcast::scene::CompressLz4Frame(one)});

  LZ4F_preferences_t plain = Preferences();
  seeds.push_back({"no-content-size", Lz4Frame(hands, plain)});

  LZ4F_preferences_t checked = Preferences();
  // Adds a checksum after each block and one over the whole content, and a non-zero contentSize
  // makes liblz4 write the length into the header.
  checked.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
  checked.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  checked.frameInfo.contentSize = hands.size();
  seeds.push_back({"checksums", Lz4Frame(hands, checked)});

  LZ4F_preferences_t linked = Preferences();
  // Linked blocks may refer back to data of earlier blocks. liblz4 falls back to independent
  // blocks when the text fits in a single block, so this seed needs a text longer than 64 KB to
  // show any linking.
  linked.frameInfo.blockSizeID = LZ4F_max64KB;
  linked.frameInfo.blockMode = LZ4F_blockLinked;
  seeds.push_back({"linked-64k-blocks", Lz4Frame(mix::SceneJson(6, 9, false), linked)});

  // Copied from linked and fed the same scene, so the two seeds differ in block mode alone.
  LZ4F_preferences_t independent = linked;
  independent.frameInfo.blockMode = LZ4F_blockIndependent;
  seeds.push_back({"independent-64k-blocks", Lz4Frame(mix::SceneJson(6, 9, false), independent)});

  // The frame decodes to zero bytes, yet the seed itself has a header and an end mark, so it
  // passes main's check for empty seeds.
  seeds.push_back({"empty-content", Lz4Frame("", plain)});

  Bytes cut = handcast::scene::CompressLz4Frame(one);
  cut.resize(cut.size() / 2);
  seeds.push_back({"truncated", cut});

  Bytes trailing = handcast::scene::CompressLz4Frame(hands);
  trailing.push_back(0);
  seeds.push_back({"trailing-byte", trailing});

  Bytes twice = handcast::scene::CompressLz4Frame(hands);
  // The copy is needed because inserting a vector's own range into itself is not allowed: growth
  // could invalidate the iterators being read.
  const Bytes second = twice;
  twice.insert(twice.end(), second.begin(), second.end());
  seeds.push_back({"two-frames", twice});

  // A skippable frame: magic 0x184D2A50, a length, that many bytes.
  seeds.push_back({"skippable", Bytes{0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4}});

  // Each frame holds just the two bytes "{}" while its header claims far more. After the first,
  // the claims are the largest signed 32-bit, unsigned 32-bit and unsigned 64-bit values, where a
  // narrowing conversion would turn negative or wrap.
  for (std::uint64_t claim : {10485761ull, 0x7FFFFFFFull, 0xFFFFFFFFull, ~0ull}) {
    seeds.push_back({"claims-" + std::to_string(claim), mix::Lz4FrameClaimingSize(claim, "{}")});
  }
  seeds.push_back({"expands-past-limit", mix::Lz4FrameOfRepeatedBytes(10485761)});

  std::vector<Seed> garbage = MixSeeds({mix::Kind::kLz4Garbage, mix::Kind::kLz4NotJson}, 2, 4);
  seeds.insert(seeds.end(), garbage.begin(), garbage.end());
  return seeds;
}

std::vector<Seed> DecodeFrameSeeds() {
  using mix::Kind;
  std::vector<Seed> seeds =
      MixSeeds({Kind::kTruncatedJson, Kind::kCorruptJson, Kind::kTooManyActors, Kind::kDeepNesting}, 2, 3);
  seeds.push_back({"scene-1-actor", Text(mix::SceneJson(1, 21, false))});
  seeds.push_back({"scene-3-actors", Text(mix::SceneJson(3, 23, false))});
  seeds.push_back({"hands-only-10-actors", Text(mix::SceneJson(10, 25, true))});
  seeds.push_back({"v4-scene-2-newtons", Text(V4SceneJson(2, 27))});
  return seeds;
}

// The decoder's seeds, and frames of the JSON v4 layout as Rokoko Studio
// sends them, for the fuzzer that compares the two decoders.
std::vector<Seed> DecodeAgreementSeeds() {
  std::vector<Seed> seeds = DecodeFrameSeeds();
  for (int actors : {1, 3}) {
    handcast::scene::SceneOptions options;
    options.actorCount = actors;
    options.format = handcast::scene::SceneFormat::kJsonV4;
    // One actor gives frame 31 at time 0.5, three give frame 33 at 1.5; here the time is not
    // derived from the index.
    seeds.push_back({"v4-scene-" + std::to_string(actors) + "-newtons",
                     Text(handcast::scene::MakeSceneFrame(options, 30 + actors, 0.5 * actors))});
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: handcast-seeds OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  // All corpora are built in memory before the first folder is touched, so an exception while
  // making seeds leaves the old ones in place.
  const std::vector<std::pair<const char*, std::vector<Seed>>> corpora = {
      {"datagram_pipeline", PipelineSeeds()},
      {"lz4_library", Lz4LibrarySeeds()},
      {"decode_frame", DecodeFrameSeeds()},
      {"decode_agreement", DecodeAgreementSeeds()},
  };
  for (const auto& [target, seeds] : corpora) {
    const fs::path folder = out / target;
    std::error_code error;
    // Clears out seeds that are no longer made. Anything else kept in this target's folder goes
    // with them, while other folders under OUT stay.
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    if (error) {
      std::fprintf(stderr, "handcast-seeds: cannot make %s: %s\n", folder.string().c_str(), error.message().c_str());
      return 1;
    }
    for (const Seed& seed : seeds) {
      // Applies to every corpus, though the limit is the one the pipeline fuzzer uses to skip
      // datagrams: a longer seed would never reach its hub.
      if (seed.bytes.empty() || seed.bytes.size() > mix::kLargestDelivered) {
        std::fprintf(stderr, "handcast-seeds: seed %s/%s has %zu bytes\n", target, seed.name.c_str(),
                     seed.bytes.size());
        return 1;
      }
      if (!WriteSeed(folder, seed.name, seed.bytes)) {
        std::fprintf(stderr, "handcast-seeds: cannot write %s/%s\n", target, seed.name.c_str());
        return 1;
      }
    }
  }
  return 0;
}
