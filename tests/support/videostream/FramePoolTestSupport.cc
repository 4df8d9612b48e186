/*
 * Implements the frame pool tests' helpers around a COVideoPumper's token stream, whose tokens are
 * 4-byte little-endian words read one at a time. DrainTokens reads them without waiting.
 * PoolFeeder's thread instead blocks on them and turns each token into a numbered test frame
 * handed to the pool. Test frames carry their index, so the logged listener calls can be tied back
 * to the frames that were fed.
 */
#include "tests/support/videostream/FramePoolTestSupport.h"

namespace {

uint32_t WordLE(const uint8_t* w) {
  // Builds the word least significant byte first: bytes 01 02 03 04 give 0x04030201. w[3] is
  // widened before its shift so that a top byte of 0x80 or more does not overflow int.
  return w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
}

}  // namespace

void PumperHub::Dispose() {}

PMStream* PumperHub::GetStream(PMStreamTypeFlag type) {
  // Only the pace-control type gets the pumper; every other type gets null.
  return type == PMSTREAM_TYPE_PACE_CONTROL ? pumper_ : nullptr;
}

void PumperHub::ReturnConnectedStream(PMStream*) {}

std::vector<uint32_t> DrainTokens(COVideoPumper* pumper) {
  std::vector<uint32_t> tokens;
  for (;;) {
    // One abort per read: a read that finds a token spends it, and the one that finds none ends
    // at once with it.
    pumper->AbortWait();
    uint8_t w[4];
    // With timeout 0 the read ends at once when no token is queued, and that ends the loop.
    if (pumper->SyncRead(w, 4, nullptr, nullptr, 0, 0) != talk_base::SR_SUCCESS)
      break;
    tokens.push_back(WordLE(w));
  }
  return tokens;
}

void FrameCallLog::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}

std::vector<std::string> FrameCallLog::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> calls;
  calls.swap(calls_);
  return calls;
}

void RecordingFrameListener::VideoFrameArrived(int64_t sequence,
                                               unsigned char* data,
                                               uint32_t length,
                                               uint32_t,
                                               uint32_t keyFlag) {
  // An empty frame logs -1 as its first byte rather than reading |data|.
  log_->Add("video:" + name_ + ":" + std::to_string(sequence) + ":" +
            std::to_string(length ? data[0] : -1) + ":" + std::to_string(length) + ":" +
            std::to_string(keyFlag));
}

void RecordingFrameListener::AudioFrameArrived(unsigned char* data,
                                               uint32_t length,
                                               uint32_t timestamp) {
  log_->Add("audio:" + name_ + ":" + std::to_string(length ? data[0] : -1) + ":" +
            std::to_string(length) + ":" + std::to_string(timestamp));
}

std::vector<unsigned char> TestFramePayload(uint32_t index, uint32_t length) {
  // Lengths under 5 are raised to 5 so the index always fits, and the filler bytes are the index's
  // low byte. For index 0x0102 and length 8 the bytes are 'F', 02, 01, 00, 00, 02, 02, 02.
  std::vector<unsigned char> payload(length < 5 ? 5 : length, static_cast<unsigned char>(index));
  payload[0] = 'F';
  for (int i = 0; i < 4; ++i)
    payload[1 + i] = static_cast<unsigned char>(index >> (8 * i));
  return payload;
}

int64_t TestFrameIndex(const unsigned char* data, uint32_t length) {
  if (!data || length < 5 || data[0] != 'F')
    return -1;
  // Reverses TestFramePayload's layout. data[4] is widened before its shift so a high top byte
  // stays positive. Null, short or non-'F' data gives -1.
  return data[1] | data[2] << 8 | data[3] << 16 | static_cast<int64_t>(data[4]) << 24;
}

PoolFeeder::~PoolFeeder() {
  // Stop joins the thread, so Run never keeps using the members after the feeder is gone.
  Stop();
}

void PoolFeeder::Start() {
  thread_ = std::thread([this] { Run(); });
}

void PoolFeeder::Stop() {
  pumper_->Stop();
  // The join is skipped when Start never ran or an earlier Stop already joined, so Stop may be
  // called more than once.
  if (thread_.joinable())
    thread_.join();
}

void PoolFeeder::Run() {
  for (;;) {
    uint8_t w[4];
    // Timeout -1 makes the read wait for a token. An error ends the thread, and any other
    // non-success result is retried.
    const talk_base::StreamResult r = pumper_->SyncRead(w, 4, nullptr, nullptr, -1, 0);
    if (r == talk_base::SR_ERROR)
      return;
    if (r != talk_base::SR_SUCCESS)
      continue;
    const uint32_t token = WordLE(w);
    // Only token 0x66180000 makes a non-key frame. Of the other tokens, only 0x66180002 is counted
    // in keyTokens_.
    const bool key = token != 0x66180000;
    if (token == 0x66180002)
      ++keyTokens_;
    // The frame's index is the count stored so far, so frames are numbered 0, 1, 2 in token order
    // and are 16 bytes each.
    std::vector<unsigned char> payload = TestFramePayload(static_cast<uint32_t>(frames_.load()));
    VideoPackage package;
    package.length = static_cast<uint32_t>(payload.size());
    package.data = payload.data();
    package.keyFrame = key ? 1 : 0;
    // The package points into |payload|, which lives until the end of this iteration, after
    // OnDataReady has returned.
    pool_->OnDataReady(VS_MEDIA_VIDEO, &package);
    ++frames_;
  }
}
