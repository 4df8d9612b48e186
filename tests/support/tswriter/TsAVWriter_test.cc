// The transmit adapter over the transport-stream writer, judged by ffprobe: in stream mode the
// payloads of the frames on video channel 0, put end to end, and in file mode the file, are an
// MPEG transport stream with one H.264 and one AAC stream whose pictures all decode.
#include "tests/support/tswriter/TsAVWriter.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "session-control/ConferenceControl/VRTransmitAdapter.h"
#include "tests/support/ByteStream.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/python3.h"

namespace ts_av_writer_test {

typedef std::vector<uint8_t> Bytes;

// Must match the fixture's -frames:v count and SetUp's check on the split access units.
const int kPictures = 25;
const int kAudioFrames = 47;  // about a second at 48 kHz

struct Boards {
  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard feature;
  VSBulletinBoard vs;

  Boards() {
    player.PropertySheet = new PMPropertySheet();
    feature.PlayerBoard = &player;
    vs.m_FeatureBoard = &feature;
    FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &vs);
  }
  ~Boards() {
    FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
  }
};

// Channel 0: keeps every frame written, any thread.
class FrameSink : public pmtest::ByteStream {
 public:
  FrameSink() : pmtest::ByteStream({}, false) {}
  // Records each write as one frame, so a frame is exactly one write call, then wakes WaitFrames.
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.emplace_back(static_cast<const char*>(data), len);
    if (written)
      *written = len;
    if (error)
      *error = 0;
    changed_.notify_all();
    return talk_base::SR_SUCCESS;
  }
  bool WaitFrames(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // False when fewer than n frames arrived within 30 real seconds.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_.size() >= n; });
  }
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so the caller can iterate it while writes go on.
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
};

// Empty when the file cannot be opened, which then fails the split counts in SetUp.
Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// Annex B access units, each beginning with its access unit delimiter (00 00 00 01 09).
std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
  std::vector<size_t> starts;
  // Keeping i + 4 below the size keeps stream[i + 4] in range. Only four-byte start codes whose
  // NAL type (low five bits) is 9 count, and bytes before the first delimiter are dropped.
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
        (stream[i + 4] & 0x1F) == 9)
      starts.push_back(i);
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return units;
}

// ADTS frames by their frame_length field.
std::vector<Bytes> SplitAdts(const Bytes& stream) {
  std::vector<Bytes> frames;
  size_t at = 0;
  // frame_length is 13 bits spread over bytes 3 to 5 and includes the header; a length under 7, or
  // one running past the end, stops the split.
  while (at + 7 <= stream.size()) {
    const size_t length =
        ((stream[at + 3] & 0x03) << 11) | (stream[at + 4] << 3) | (stream[at + 5] >> 5);
    if (length < 7 || at + length > stream.size())
      break;
    frames.emplace_back(stream.begin() + at, stream.begin() + at + length);
    at += length;
  }
  return frames;
}

struct Media {
  std::vector<Bytes> pictures;
  std::vector<Bytes> audio;
};

bool MakeMedia(Media* media, std::string* error) {
  // aud=1 gives every picture the delimiter SplitAccessUnits looks for, and repeat-headers=1 puts
  // the parameter sets in the pictures themselves. -g 10 matches Feed's key flag on every tenth
  // picture, and -bf 0 keeps decode order equal to display order, which Write's equal pts and dts
  // rely on.
  const std::string h264 = pmtest::MakeCachedFixture(
      "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " + std::to_string(kPictures) +
          " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 10 -bf 0"
          " -x264-params aud=1:repeat-headers=1 -f h264",
      "ts_h264_320x240", ".h264", error);
  if (h264.empty())
    return false;
  // 48 kHz stereo, to match the 48000 that Feed divides by.
  const std::string aac = pmtest::MakeAdtsFixture(48000, 2, kAudioFrames, error);
  if (aac.empty())
    return false;
  media->pictures = SplitAccessUnits(ReadFile(h264));
  media->audio = SplitAdts(ReadFile(aac));
  return true;
}

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// Feeds the pictures 40 ms apart with the audio frames between them in time order, the first
// audio frame first.
void Feed(VRTransmitAdapter* adapter, Media& media) {
  size_t a = 0;
  for (size_t v = 0; v < media.pictures.size(); ++v) {
    const double videoMs = 40.0 * static_cast<double>(v);
    // Audio frame a starts at a × 1024 / 48 ms. Before picture 1 (40 ms), frames 0 and 1 (0 and
    // 21.3 ms) go, while frame 2 (42.7 ms) waits for picture 2. Frame 45 falls exactly at 960 ms,
    // just before the last picture, and frame 46 goes in the tail loop.
    while (a < media.audio.size() && a * 1024.0 * 1000.0 / 48000.0 <= videoMs) {
      AudioPackage frame;
      frame.length = static_cast<int32_t>(media.audio[a].size());
      frame.data = media.audio[a].data();
      adapter->OnDataReady(VS_MEDIA_AUDIO, &frame);
      ++a;
    }
    VideoPackage picture;
    picture.length = static_cast<uint32_t>(media.pictures[v].size());
    picture.data = media.pictures[v].data();
    // Every tenth picture is key, matching the fixture's -g 10.
    picture.keyFrame = v % 10 == 0;
    // Stamps start at 5000, so times begin at 0 only if the writer counts from the first video
    // stamp.
    picture.timestamp = 5000 + static_cast<uint32_t>(videoMs);
    adapter->OnDataReady(VS_MEDIA_VIDEO, &picture);
  }
  for (; a < media.audio.size(); ++a) {
    AudioPackage frame;
    frame.length = static_cast<int32_t>(media.audio[a].size());
    frame.data = media.audio[a].data();
    adapter->OnDataReady(VS_MEDIA_AUDIO, &frame);
  }
}

// ffprobe's view: "codec:frames" per stream, sorted by codec name.
std::string Probe(const std::string& path) {
  std::string out;
  // On failure the output text is returned in place of the counts, so EXPECT_EQ shows it.
  if (!pmtest::RunCommand("ffprobe -v error -f mpegts -count_frames -show_streams -of json " +
                              pmtest::ShellQuote(path),
                          &out, false))
    return "ffprobe failed: " + out;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  if (!reader->parse(out.data(), out.data() + out.size(), &root, &error) ||
      !root["streams"].isArray())
    return "no streams: " + out;
  std::vector<std::string> streams;
  for (const Json::Value& stream : root["streams"])
    streams.push_back(stream["codec_name"].asString() + ":" + stream["nb_read_frames"].asString());
  // Sorted so the result does not depend on stream order in the file, e.g. "aac:47 h264:25 " with
  // its trailing space.
  std::sort(streams.begin(), streams.end());
  std::string all;
  for (const std::string& s : streams)
    all += s + " ";
  return all;
}

// Every picture decodes; every AAC frame is read.
std::string Expected() {
  return "aac:" + std::to_string(kAudioFrames) + " h264:" + std::to_string(kPictures) + " ";
}

class TsAVWriterRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixtures are made with ffmpeg options, and ffprobe judges the output.
    if (!pmtest::OnPath("ffmpeg") || !pmtest::OnPath("ffprobe"))
      GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    std::string error;
    ASSERT_TRUE(MakeMedia(&media_, &error)) << error;
    // The splitters must find exactly the pictures and frames the fixtures were made with, or the
    // probed counts could not match Expected.
    ASSERT_EQ(static_cast<size_t>(kPictures), media_.pictures.size());
    ASSERT_EQ(static_cast<size_t>(kAudioFrames), media_.audio.size());
  }

  Media media_;
};

TEST_F(TsAVWriterRoad, StreamModeFramesCarryATransportStreamOfBothKinds) {
  // The factory exists before the adapter is created and initialised, and lives until after it is
  // destroyed.
  pmtest::TsAVWriterFactory writers;
  Boards boards;
  FrameSink sink;
  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, &sink);
  VRTransmitAdapter* adapter = new VRTransmitAdapter();
  ASSERT_TRUE(adapter->Init());
  adapter->SetStreamHub(&hub);
  adapter->Start();
  Feed(adapter, media_);
  // One frame arrives on channel 0 per packet: 25 pictures and 47 audio frames give 72.
  const size_t packets = static_cast<size_t>(kPictures) + media_.audio.size();
  const bool all = sink.WaitFrames(packets);
  // Destroyed before the assertion, so a timeout still tears the adapter down.
  adapter->Destroy(true);
  ASSERT_TRUE(all) << sink.Frames().size() << " of " << packets;

  std::string ts;
  for (const std::string& frame : sink.Frames()) {
    ASSERT_GE(frame.size(), 8u);
    // The first four bytes are a little-endian payload length, which must equal what follows the
    // 8-byte frame header.
    const uint32_t length = static_cast<uint8_t>(frame[0]) | static_cast<uint8_t>(frame[1]) << 8 |
                            static_cast<uint8_t>(frame[2]) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(frame[3])) << 24;
    ASSERT_EQ(frame.size() - 8, length);
    // Bit 0 of the fifth byte stays clear on every frame.
    EXPECT_EQ(0, frame[4] & 1);
    ts += frame.substr(8);
  }
  // The joined payloads must be whole 188-byte transport packets.
  ASSERT_EQ(0u, ts.size() % 188);
  // ffprobe reads a file, so the joined stream goes through a temporary one.
  pmtest::TempFile file(ts);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(Expected(), Probe(file.path()));
}

TEST_F(TsAVWriterRoad, FileModeWritesTheTransportStreamToTheFile) {
  // mkdtemp fills in the XXXXXX in place; the folder is removed at the end.
  char folder[] = "/tmp/pm_tswriter_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string path = std::string(folder) + "/out.ts";
  // Posted before the adapter is created, so the writer gets a file name; the test then expects
  // nothing on channel 0.
  PostSetting("VS_Transmitter_VR_Adapter_Output_FileName", PMObj(path.c_str()));
  {
    pmtest::TsAVWriterFactory writers;
    Boards boards;
    FrameSink sink;
    pmtest::MapStreamHub hub;
    hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, &sink);
    VRTransmitAdapter* adapter = new VRTransmitAdapter();
    ASSERT_TRUE(adapter->Init());
    adapter->SetStreamHub(&hub);
    adapter->Start();
    Feed(adapter, media_);
    // Destroy writes what is still queued before the writer stops.
    adapter->Destroy(true);
    // In file mode nothing reaches channel 0.
    EXPECT_TRUE(sink.Frames().empty());
  }
  // Cleared so later tests run in stream mode again.
  PostSetting("VS_Transmitter_VR_Adapter_Output_FileName", PMObj(""));
  // Probed after the block, once the writer has stopped and closed the file.
  EXPECT_EQ(Expected(), Probe(path));
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace ts_av_writer_test
