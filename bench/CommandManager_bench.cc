// Command round trips (issue, remote handler, return) between two command stacks over loopback
// TCP, beside a raw TCP ping-pong of the same byte counts measured in the same program.
//
//   BM_CommandRoundTrip/threads:N: N threads each issue a command with a handler and wait for
//   its return; the peer's local handler answers with one result entry.
//   BM_RawPingPong/threads:N: N threads, each on its own loopback connection to an echo thread,
//   write the command packet's byte count and read back the return packet's byte count.
//
// The command figure carries "raw_rt_us" (the raw round trip, measured just before with the
// same thread count) and "x_raw", its own round-trip time as a multiple of that.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/PMPacketHeader.h"
#include "base/event.h"
#include "base/logging.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace {

const char kName[] = "Bench_Cmd";

class Answer : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary*, PMDictionary* result) override {
    if (result)
      (*result)["Value"] = PMObj(static_cast<int>(1));
  }
};

class Waiter : public PMCommandHandler {
 public:
  Waiter() : done(false, false) {}
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override { done.Set(); }
  talk_base::Event done;
};

// Two stacks, built once for the whole program.
struct Stacks {
  cmdtest::LinkedHubs hubs;
  PMCommandManager a, b;
  CommandServiceImp* svcA = NULL;
  CommandServiceImp* svcB = NULL;
  Answer answer;

  Stacks() {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    hubs.Make();
    a.Init();
    b.Init();
    CommandService* s = NULL;
    a.AddStreamHub(&hubs.hubA, &s);
    svcA = static_cast<CommandServiceImp*>(s);
    b.AddStreamHub(&hubs.hubB, &s);
    svcB = static_cast<CommandServiceImp*>(s);
    svcB->AddCommandHandler(kName, &answer, true);
    hubs.StartEvents();
  }
};

Stacks& GetStacks() {
  static Stacks* stacks = new Stacks();
  return *stacks;
}

// The byte counts of one command packet and its return packet.
void PacketSizes(size_t* command, size_t* ret) {
  XMLCommandMsgTranslator t;
  PMDictionary args;
  args["EventCallName"] = PMObj("_1000_E_Bench_Cmd");
  *command = 6 + t.ToCommandMsg(0, kName, args, true).size();
  PMDictionary result;
  result["Value"] = PMObj(static_cast<int>(1));
  *ret = 6 + t.ToCommandMsg(1, "_1000_E_Bench_Cmd", result, false).size();
}

// One raw ping-pong connection with its echo thread.
struct RawPair {
  int client = -1, server = -1;
  size_t up, down;
  std::thread echo;
  RawPair(size_t u, size_t d) : up(u), down(d) {
    cmdtest::MakeTcpPair(&client, &server);
    echo = std::thread([this] {
      std::vector<char> in(up), out(down, 'r');
      while (sockettest::ReadAll(server, in.data(), up) == up &&
             sockettest::WriteAll(server, out.data(), down)) {
      }
    });
  }
  ~RawPair() {
    shutdown(client, SHUT_RDWR);
    echo.join();
    close(client);
    close(server);
  }
  bool RoundTrip(std::vector<char>& buf) {
    return sockettest::WriteAll(client, buf.data(), up) &&
           sockettest::ReadAll(client, buf.data(), down) == down;
  }
};

// Microseconds per raw round trip with `threads` concurrent connections.
double MeasureRaw(int threads, int rounds) {
  size_t up, down;
  PacketSizes(&up, &down);
  std::vector<std::unique_ptr<RawPair>> pairs;
  for (int i = 0; i < threads; ++i)
    pairs.emplace_back(new RawPair(up, down));
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      std::vector<char> buf(up > down ? up : down, 'c');
      for (int r = 0; r < rounds; ++r)
        pairs[i]->RoundTrip(buf);
    });
  }
  for (auto& w : workers)
    w.join();
  double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return us / rounds;  // wall time per round trip of one thread
}

void BM_RawPingPong(benchmark::State& state) {
  static std::vector<std::unique_ptr<RawPair>>* pairs = NULL;
  static std::mutex mutex;
  size_t up, down;
  PacketSizes(&up, &down);
  RawPair* mine;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!pairs)
      pairs = new std::vector<std::unique_ptr<RawPair>>();
    pairs->emplace_back(new RawPair(up, down));
    mine = pairs->back().get();
  }
  std::vector<char> buf(up > down ? up : down, 'c');
  for (auto _ : state) {
    if (!mine->RoundTrip(buf)) {
      state.SkipWithError("raw round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPingPong)->Threads(1)->Threads(8)->UseRealTime();

void BM_CommandRoundTrip(benchmark::State& state) {
  Stacks& stacks = GetStacks();
  if (state.thread_index() == 0) {
    double raw = MeasureRaw(state.threads(), 2000);
    state.counters["raw_rt_us"] = raw;
  }
  Waiter waiter;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    PMDictionary args;
    if (!stacks.svcA->IssueCommand(kName, args, &waiter, 0, NULL) || !waiter.done.Wait(10000)) {
      state.SkipWithError("command round trip failed");
      break;
    }
  }
  double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && state.iterations() > 0) {
    double perRt = us / static_cast<double>(state.iterations());
    state.counters["rt_us"] = perRt;
    state.counters["x_raw"] = perRt / state.counters["raw_rt_us"];
  }
}
BENCHMARK(BM_CommandRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
