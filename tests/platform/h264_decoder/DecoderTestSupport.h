// What the decoder's tests share: H.264 access units made by ffmpeg with the encoder stand-in's
// settings, a stage in front that delivers them as the video receiver does, and a stage behind
// that keeps the pictures.
#ifndef TESTS_PLATFORM_H264_DECODER_DECODERTESTSUPPORT_H_
#define TESTS_PLATFORM_H264_DECODER_DECODERTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/digest.h"
#include "platform/h264_decoder/software_h264_decoder.h"
#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/x264_settings.h"
#include "tests/support/MediaFixtures.h"

namespace dectest {

struct Unit {
  std::string bytes;
  bool idr = false;
};

// |frames| pictures of |width| x |height|, an IDR every |gop|, as Annex B access units.
inline std::vector<Unit> MakeUnits(int width, int height, int frames, int gop, std::string* path) {
  rkmedia_standin::H264Settings settings;
  settings.width = width;
  settings.height = height;
  settings.fps = 30;
  settings.gop = gop;
  settings.profile = 66;
  settings.bitRate = 500000;
  std::string error;
  *path = pmtest::MakeH264Fixture(settings, frames, &error);
  EXPECT_FALSE(path->empty()) << error;
  std::vector<Unit> units;
  FILE* f = fopen(path->c_str(), "rb");
  if (!f)
    return units;
  std::string all;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    all.append(chunk, n);
  fclose(f);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(all.data());
  for (const rkmedia_standin::AccessUnit& au : rkmedia_standin::SplitAccessUnits(data, all.size()))
    units.push_back({all.substr(au.begin, au.size), au.idr});
  EXPECT_EQ(static_cast<size_t>(frames), units.size());
  return units;
}

// ffmpeg's own MD5 of each picture it decodes from |path| as planar 4:2:0.
inline std::vector<std::string> FfmpegPictureDigests(const std::string& path) {
  std::string out;
  EXPECT_TRUE(pmtest::RunCommand(
      "ffmpeg -nostdin -v error -i " + pmtest::ShellQuote(path) + " -pix_fmt yuv420p -f framemd5 -",
      &out, false));
  std::vector<std::string> digests;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos)
      end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#')
      continue;
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos)
      digests.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return digests;
}

// The time stamp the tests give unit |i|: bit 0 is the key-frame flag, as on the wire.
inline uint64_t StampOf(size_t i, bool idr) {
  return 1000 + 66 * static_cast<uint64_t>(i) + (idr ? 1 : 0);
}

// Delivers units as the video receiver does (a referenced VideoData for the emission), and counts
// the requests the stage behind it sends back. Deliver runs on the test's thread; requests come
// on either thread.
class Feeder : public VSPipelineStage {
 public:
  void Attach(VSPipelineStage* next) {
    SignalDataReady.connect(next, &VSPipelineStage::OnDataReady);
    next->SignalDataRequest.connect(this, &Feeder::OnDataRequest);
  }
  void Deliver(const std::string& bytes, uint64_t stamp, int kind = VS_MEDIA_VIDEO) {
    VideoData* record = new VideoData();
    if (!bytes.empty())
      memcpy(record->AllocBuffer(static_cast<int>(bytes.size())), bytes.data(), bytes.size());
    record->timestamp = static_cast<uint32_t>(stamp);
    record->wideTimestamp = stamp;
    record->keyFrame = stamp & 1;
    record->AddRef();
    SignalDataReady(kind, record);
    record->Release();
  }
  // Delivers unit |i| and waits (bounded) for the request that lets the next one come.
  bool DeliverPaced(const std::vector<Unit>& units, size_t i) {
    const int before = requests();
    Deliver(units[i].bytes, StampOf(i, units[i].idr));
    return WaitRequests(before + 1);
  }
  void OnDataReady(int, void*) override {}
  void OnDataRequest(int, void*) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
    cv_.notify_all();
  }
  void OnServiceRequest(std::string, void**) override {}
  int requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  bool WaitRequests(int n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0;
};

// One picture as the stage behind saw it during the emission.
struct Seen {
  int kind;  // the signal's kind argument
  ImageData image;
  std::string digest;  // MD5 of the bytes at |data|
};

// Keeps the pictures and the status reports of the decoder. With a gate closed, the emission
// waits inside OnDataReady until it opens (a render that stalls).
class PictureSink : public VSPipelineStage {
 public:
  void Attach(h264_decoder::SoftwareH264Decoder* decoder) {
    decoder->SignalDataReady.connect(this, &PictureSink::OnDataReady);
    decoder->SignalComponentStatus.connect(this, &PictureSink::OnStatus);
  }
  void OnDataReady(int kind, void* record) override {
    const ImageData* image = static_cast<const ImageData*>(record);
    Seen seen{kind, *image, ""};
    if (image->data)
      seen.digest = talk_base::MD5(std::string(reinterpret_cast<const char*>(image->data),
                                               static_cast<size_t>(image->size)));
    std::unique_lock<std::mutex> lock(mu_);
    seen_.push_back(seen);
    ++inside_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    --inside_;
  }
  void OnStatus(void* stage, int status) {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back({stage, status});
    cv_.notify_all();
  }
  void OnDataRequest(int, void*) override {}
  void OnServiceRequest(std::string, void**) override {}

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitPictures(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return seen_.size() >= n; });
  }
  // Waits (bounded) until an emission is held inside OnDataReady.
  bool WaitInside(int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return inside_ > 0; });
  }
  bool WaitStatuses(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return statuses_.size() >= n; });
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::vector<std::pair<void*, int>> statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::vector<std::pair<void*, int>> statuses_;
  bool open_ = true;
  int inside_ = 0;
};

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

}  // namespace dectest

#endif  // TESTS_PLATFORM_H264_DECODER_DECODERTESTSUPPORT_H_
