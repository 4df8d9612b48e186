// The replay back end: a recorded Annex B stream handed out one access unit at a time.
#include <fstream>
#include <utility>

#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/hevc.h"
#include "platform/rkmedia/video_source.h"

namespace rkmedia_standin {

namespace {

// A recorded stream the stand-in is willing to hold in memory.
const std::streamoff kLargestRecording = 256 << 20;

class ReplaySource : public VideoSource {
 public:
  ReplaySource(std::vector<uint8_t> stream, std::vector<AccessUnit> units)
      : stream_(std::move(stream)), units_(std::move(units)) {}

  // After the last unit the stream starts again with its first, an IDR with its parameter sets.
  bool NextUnit(std::vector<uint8_t>* unit) override {
    const AccessUnit& au = units_[next_];
    next_ = (next_ + 1) % units_.size();
    unit->assign(stream_.begin() + au.begin, stream_.begin() + au.begin + au.size);
    return true;
  }

  bool NextIsKey() const override { return units_[next_].idr; }

 private:
  const std::vector<uint8_t> stream_;
  const std::vector<AccessUnit> units_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<VideoSource> MakeReplaySource(const std::string& path,
                                              std::string* error,
                                              bool hevc) {
  // Read in one piece: every encoder channel made reads the file again, and a byte-wise read
  // made each pipeline build slow under the sanitizers.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
  // A folder opens too, and may tell any size.
  if (size < 0 || size > kLargestRecording) {
    *error = "cannot read " + path;
    return nullptr;
  }
  std::vector<uint8_t> stream(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(size))) {
    *error = "cannot read " + path;
    return nullptr;
  }
  std::vector<AccessUnit> units = hevc ? SplitHevcAccessUnits(stream.data(), stream.size())
                                       : SplitAccessUnits(stream.data(), stream.size());
  if (units.empty()) {
    *error = path + " holds no access unit";
    return nullptr;
  }
  return std::unique_ptr<VideoSource>(new ReplaySource(std::move(stream), std::move(units)));
}

}  // namespace rkmedia_standin
