// The replay back end: a recorded Annex B stream handed out one access unit at a time.
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/video_source.h"

namespace rkmedia_standin {

namespace {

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

 private:
  const std::vector<uint8_t> stream_;
  const std::vector<AccessUnit> units_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<VideoSource> MakeReplaySource(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path;
    return nullptr;
  }
  std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
  std::vector<AccessUnit> units = SplitAccessUnits(stream.data(), stream.size());
  if (units.empty()) {
    *error = path + " holds no access unit";
    return nullptr;
  }
  return std::unique_ptr<VideoSource>(new ReplaySource(std::move(stream), std::move(units)));
}

}  // namespace rkmedia_standin
