// Both translators against ffmpeg: libx264 streams of several sizes, profiles and chroma formats
// and AAC streams of both rates and channel counts, made at test time. ffprobe judges the picture
// size, profile and level; the same streams remuxed by ffmpeg into MP4 give the configuration
// records and the samples our output must equal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PMVideoStream/MP4Translator/VSMP4AACFrameTranslator.h"
#include "PMVideoStream/MP4Translator/VSMP4H264FrameTranslator.h"
#include "tests/PMVideoStream/MP4Translator/MP4TestSupport.h"
#include "tests/support/MediaFixtures.h"

using mp4test::Bytes;
using mp4test::Hex;

namespace translators_against_ffmpeg_test {

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Packet {
  size_t pos, size;
  bool key;
};

// What one ffprobe run tells of a file's first stream: every packet (its place in the file, its
// size and key flag), the stream's picture size, profile and level, and its extradata. Each run
// of ffprobe costs a busy machine seconds, so one run asks for all of it.
struct Probed {
  std::vector<Packet> packets;
  std::map<std::string, std::string> stream;
  Bytes extradata;
};

// The default writer's sections: "[PACKET]" with "size=", "pos=" and "flags=" lines, "[STREAM]"
// with key=value lines and the extradata as a hex dump after "extradata=", each line
// "00000000: 0164 0028 ...  text".
Probed Probe(const std::string& path) {
  std::string out;
  EXPECT_TRUE(
      pmtest::RunCommand("ffprobe -v error -select_streams 0 -show_entries "
                         "packet=pos,size,flags:stream=width,height,profile,level,"
                         "extradata -show_data " +
                             pmtest::ShellQuote(path),
                         &out, false))
      << out;
  Probed probed;
  std::istringstream lines(out);
  std::string line;
  std::string section;
  std::map<std::string, std::string> packet;
  bool in_extradata = false;
  while (std::getline(lines, line)) {
    if (line == "[PACKET]" || line == "[STREAM]") {
      section = line;
      packet.clear();
      continue;
    }
    if (line == "[/PACKET]") {
      probed.packets.push_back(
          {std::stoul(packet["pos"]), std::stoul(packet["size"]), packet["flags"][0] == 'K'});
      section.clear();
      continue;
    }
    if (line == "[/STREAM]") {
      section.clear();
      in_extradata = false;
      continue;
    }
    if (in_extradata && line.size() > 10 && line[8] == ':') {
      const std::string hex = line.substr(10, 39);  // eight groups of four digits at most
      for (size_t i = 0; i + 1 < hex.size(); ++i) {
        if (hex[i] == ' ') {
          if (hex[i + 1] == ' ')
            break;  // the text column
          continue;
        }
        probed.extradata.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        ++i;
      }
      continue;
    }
    in_extradata = false;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (section == "[PACKET]") {
      packet[key] = value;
    } else if (section == "[STREAM]") {
      if (key == "extradata")
        in_extradata = true;
      else
        probed.stream[key] = value;
    }
  }
  return probed;
}

std::string Make(const std::string& arguments, const std::string& stem, const std::string& ext) {
  std::string error;
  const std::string path = pmtest::MakeCachedFixture(arguments, stem, ext, &error);
  EXPECT_FALSE(path.empty()) << error;
  return path;
}

TEST(TranslatorsAgainstFfmpeg, H264) {
  const struct {
    int width, height;
    const char* profile;
    const char* pixelFormat;
    const char* probedProfile;
    int profileIdc;
  } cases[] = {
      {1920, 1080, "high", "yuv420p", "High", 100},                   // coded 1088, cropped
      {1280, 720, "main", "yuv420p", "Main", 77},                     //
      {640, 360, "baseline", "yuv420p", "Constrained Baseline", 66},  // coded 368
      {1920, 1080, "high422", "yuv422p", "High 4:2:2", 122},          // crop units of 4:2:2
  };
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + " " + c.profile);
    const std::string annexB =
        Make("-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v 6 -g 3 -c:v libx264 " +
                 "-profile:v " + c.profile + " -pix_fmt " + c.pixelFormat + " -f h264",
             std::string("translator_") + c.profile, ".h264");
    ASSERT_FALSE(annexB.empty());
    const std::string mp4 = Make("-i " + pmtest::ShellQuote(annexB) + " -c copy -f mp4",
                                 std::string("translator_") + c.profile, ".mp4");
    ASSERT_FALSE(mp4.empty());

    // The samples are where the MP4's index puts them.
    const Probed raw = Probe(annexB);
    const Probed boxed = Probe(mp4);
    std::map<std::string, std::string> stream = raw.stream;
    const Bytes input = ReadFile(annexB);
    const Bytes mp4Data = ReadFile(mp4);
    const std::vector<Packet>& frames = raw.packets;
    const std::vector<Packet>& mp4Packets = boxed.packets;
    ASSERT_EQ(6u, frames.size());
    ASSERT_EQ(frames.size(), mp4Packets.size());

    VSMP4H264FrameTranslator t;
    t.SetFramePacket(input.data() + frames[0].pos, static_cast<uint32_t>(frames[0].size));
    ASSERT_TRUE(t.ParseH264Info());
    EXPECT_EQ(stream["width"], std::to_string(t.Width()));
    EXPECT_EQ(stream["height"], std::to_string(t.Height()));
    EXPECT_EQ(stream["level"], std::to_string(t.Level()));
    EXPECT_EQ(c.probedProfile, stream["profile"]);
    EXPECT_EQ(c.profileIdc, t.Profile());
    EXPECT_EQ(Hex(boxed.extradata), Hex(t.Record(), t.RecordLength()));

    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_LE(frames[i].pos + frames[i].size, input.size());
      t.SetFramePacket(input.data() + frames[i].pos, static_cast<uint32_t>(frames[i].size));
      uint8_t* out = nullptr;
      uint32_t length = 0;
      ASSERT_EQ(1, t.Translate(&out, &length));
      ASSERT_LE(mp4Packets[i].pos + mp4Packets[i].size, mp4Data.size());
      EXPECT_EQ(mp4Packets[i].size, length);
      EXPECT_TRUE(length == mp4Packets[i].size &&
                  memcmp(out, mp4Data.data() + mp4Packets[i].pos, length) == 0);
      EXPECT_EQ(mp4Packets[i].key, t.IsKeyFrame());
      EXPECT_EQ(frames[i].key, t.IsKeyFrame());
      free(out);
    }
  }
}

TEST(TranslatorsAgainstFfmpeg, Aac) {
  const struct { int rate, channels; } cases[] = {{44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.channels));
    std::string error;
    const std::string adts = pmtest::MakeAdtsFixture(c.rate, c.channels, 20, &error);
    ASSERT_FALSE(adts.empty()) << error;
    const std::string stem = "translator_aac" + std::to_string(c.rate);
    const std::string m4a =
        Make("-i " + pmtest::ShellQuote(adts) + " -c copy -f mp4", stem, ".m4a");
    ASSERT_FALSE(m4a.empty());
    // The raw frames, without their ADTS headers, are the MP4's samples where its index puts them.
    const Probed boxed = Probe(m4a);
    const Bytes m4aData = ReadFile(m4a);
    Bytes frames;
    for (const Packet& p : boxed.packets) {
      ASSERT_LE(p.pos + p.size, m4aData.size());
      frames.insert(frames.end(), m4aData.begin() + p.pos, m4aData.begin() + p.pos + p.size);
    }
    ASSERT_EQ(20u, boxed.packets.size());

    const Bytes input = ReadFile(adts);
    VSMP4AACFrameTranslator t;
    t.SetFramePacket(input.data(), static_cast<uint32_t>(input.size()));
    ASSERT_TRUE(t.ParseAACInfo());
    EXPECT_EQ(Hex(boxed.extradata), Hex(t.Configuration(), t.ConfigurationLength()));
    EXPECT_EQ(static_cast<uint32_t>(c.rate), t.SamplingRate());
    uint8_t* out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(1, t.Translate(&out, &length));
    EXPECT_EQ(frames.size(), length);
    EXPECT_TRUE(Bytes(out, out + length) == frames);
    free(out);
  }
}

}  // namespace translators_against_ffmpeg_test
