// The generic video receiver's throughput: 200 KB frames in the plain framing from a loopback
// socket through the receiver to a downstream that asks for the next frame at once, each request
// answered by a 4-byte pace word back to the sender, beside a raw loop that reads the same header
// and payload into a fresh buffer and writes the same reply. The ratio receiver / raw is printed
// at the end (the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMLanStream.h"
#include "common/PMPropertySheet.h"
#include "common/PMSocketManager.h"
#include "tests/support/net/socket_test_util.h"

namespace {

typedef std::chrono::steady_clock Clock;
const size_t kFrame = 200 * 1024;

// Frames per second of the last run of each kind.
double g_raw = 0;
double g_receiver = 0;

// Counts frames handed on; the benchmark loop waits for each.
class Counter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
    }
    cv_.notify_one();
  }
  void WaitFor(int64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

// The producer's side: waits for a pace word, then writes one framed frame, until the stream
// ends or |stop|.
void Sender(int fd, std::atomic<bool>* stop) {
  std::string frame(kVSFrameHeaderSize + kFrame, 'v');
  VSFrameHeader header = {static_cast<uint32_t>(kFrame), 2};
  VSPackFrameHeader(header, reinterpret_cast<uint8_t*>(&frame[0]));
  uint8_t word[4];
  while (sockettest::ReadAll(fd, word, sizeof(word)) == sizeof(word) && !stop->load()) {
    if (!sockettest::WriteAll(fd, frame.data(), frame.size()))
      break;
  }
}

// The system's channels run with Nagle's algorithm off at both ends; with it on, the tail of a
// frame may wait for the peer's delayed acknowledgement, and each loop would measure that timer.
void NoDelayPair(int* producer, int* consumer) {
  sockettest::TcpPair(producer, consumer);
  sockettest::SetNoDelay(*producer);
  sockettest::SetNoDelay(*consumer);
}

void Report(benchmark::State& state, Clock::time_point start, double* rate) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
  if (seconds > 0)
    *rate = static_cast<double>(state.iterations()) / seconds;
}

void BM_RawLoop(benchmark::State& state) {
  int producer = -1, consumer = -1;
  NoDelayPair(&producer, &consumer);
  std::atomic<bool> stop(false);
  std::thread sender(Sender, producer, &stop);
  Counter counter;
  std::thread reader([&] {
    const uint32_t pace = VS_PACE_NOTHING;
    if (!sockettest::WriteAll(consumer, &pace, sizeof(pace)))
      return;
    uint8_t header[kVSFrameHeaderSize];
    while (sockettest::ReadAll(consumer, header, sizeof(header)) == sizeof(header)) {
      const VSFrameHeader h = VSReadFrameHeader(header);
      std::unique_ptr<uint8_t[]> payload(new uint8_t[h.length]);
      if (sockettest::ReadAll(consumer, payload.get(), h.length) != h.length)
        break;
      counter.Add();
      if (!sockettest::WriteAll(consumer, &pace, sizeof(pace)))
        break;
    }
  });
  const Clock::time_point start = Clock::now();
  int64_t n = 0;
  for (auto _ : state)
    counter.WaitFor(++n);
  Report(state, start, &g_raw);
  stop = true;
  shutdown(consumer, SHUT_RDWR);
  shutdown(producer, SHUT_RDWR);
  reader.join();
  sender.join();
  close(producer);
  close(consumer);
}

// The receiver's neighbours: downstream asks for the next frame at once; upstream writes the
// pace word, as the consumer's pace sender does.
class Neighbours : public sigslot::has_slots<> {
 public:
  void OnDataReady(int, void*) {
    counter.Add();
    receiver->OnDataRequest(0, nullptr);
  }
  void OnDataRequest(int, void*) {
    const uint32_t pace = VS_PACE_NOTHING;
    stream->SyncWriteAll(&pace, sizeof(pace), nullptr, nullptr);
  }
  VSVideoReceiverGeneric* receiver = nullptr;
  PMStream* stream = nullptr;
  Counter counter;
};

void BM_Receiver(benchmark::State& state) {
  int producer = -1, consumer = -1;
  NoDelayPair(&producer, &consumer);
  PMSocketManager manager;
  std::unique_ptr<PMLanStream> stream(new PMLanStream(new PMSocket(&manager, consumer)));
  stream->SetTimeoutInterval(5);
  std::atomic<bool> stop(false);
  std::thread sender(Sender, producer, &stop);

  RERirezaBulletinBoard player;
  player.PropertySheet = new PMPropertySheet();
  PMFeatureBulletinBoard feature;
  feature.PlayerBoard = &player;
  VSBulletinBoard board;
  board.m_FeatureBoard = &feature;
  board.m_PropertySheet = new PMPropertySheet();
  board.m_EncoderThreads = 1;
  FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &board);

  Neighbours neighbours;
  VSVideoReceiverGeneric* receiver = new VSVideoReceiverGeneric();
  receiver->Init(0, stream.get());
  neighbours.receiver = receiver;
  neighbours.stream = stream.get();
  receiver->SignalDataReady.connect(&neighbours, &Neighbours::OnDataReady);
  receiver->SignalDataRequest.connect(&neighbours, &Neighbours::OnDataRequest);
  receiver->Start();
  const Clock::time_point start = Clock::now();
  int64_t n = 0;
  for (auto _ : state)
    neighbours.counter.WaitFor(++n);
  Report(state, start, &g_receiver);
  stop = true;
  receiver->PreStop();
  receiver->Destroy(true);
  stream.reset();
  shutdown(producer, SHUT_RDWR);
  sender.join();
  close(producer);
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
}

}  // namespace

BENCHMARK(BM_RawLoop)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Receiver)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_raw > 0 && g_receiver > 0) {
    printf(
        "200 KB frames: raw %8.1f frames/s %8.1f MB/s, receiver %8.1f frames/s %8.1f MB/s, "
        "ratio %.2f\n",
        g_raw, g_raw * kFrame / 1e6, g_receiver, g_receiver * kFrame / 1e6, g_receiver / g_raw);
  }
  return 0;
}
