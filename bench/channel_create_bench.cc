// Channels opened per second through the channel creator on loopback (connect, request,
// response, hand-over to the acceptor), beside plain TCP connects to a plain accepting thread
// and beside the same 18-byte request and 10-byte response over plain sockets, in the same
// program.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LanDomain/PMLanChannelCreator.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"

namespace {

// Channels per second of every reported run of each benchmark.
std::map<std::string, std::vector<double>> g_rates;

// The median of the runs of |name|; 0 without runs.
double Median(const std::string& name) {
  std::vector<double> v = g_rates[name];
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prints as usual and keeps the rate of every run it reports: the measured runs, or only their
// median where just the aggregates are reported.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  RateReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      const bool measured = run.run_type == Run::RT_Iteration ||
                            (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median");
      if (measured && it != run.counters.end())
        g_rates[run.run_name.function_name].push_back(it->second.value);
    }
    benchmark::ConsoleReporter::ReportRuns(runs);
  }
};

const int kToken = 0x600D;

sockaddr_in Loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The closing side resets instead of lingering in TIME_WAIT, so that tens of thousands of
// connections do not use up the loopback's ports.
void Reset(int fd) {
  linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(fd);
}

bool ReadExactly(int fd, unsigned char* p, size_t len) {
  while (len > 0) {
    ssize_t n = recv(fd, p, len, 0);
    if (n <= 0)
      return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void Record(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
}

// A plain accepting thread: takes each connection and, with |exchange|, reads 18 bytes and
// answers 10, then waits for the client's end.
class PlainServer {
 public:
  explicit PlainServer(bool exchange) : exchange_(exchange), stop_(false) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd_, 128);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PlainServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      int c = accept(fd_, NULL, NULL);
      if (c < 0)
        continue;
      if (exchange_) {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        unsigned char request[18];
        const unsigned char response[10] = {0, 10, 5, 1, 0, 4, 0, 0, 0, 0};
        if (ReadExactly(c, request, sizeof(request)))
          send(c, response, sizeof(response), MSG_NOSIGNAL);
      }
      close(c);
    }
  }

  const bool exchange_;
  std::atomic<bool> stop_;
  int fd_;
  int port_;
  std::thread thread_;
};

// connect() on a fresh socket to a plain accepting thread, until that thread has taken the
// connection (and closed it).
void BM_PlainTcpConnect(benchmark::State& state) {
  PlainServer server(false);
  const sockaddr_in a = Loopback(server.port());
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    unsigned char end;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 ||
        recv(fd, &end, 1, 0) != 0)
      state.SkipWithError("connect failed");
    Reset(fd);
  }
  Record(state);
}

// The same connect plus the 18-byte request and the 10-byte response, on plain sockets.
void BM_PlainTcpExchange(benchmark::State& state) {
  PlainServer server(true);
  const sockaddr_in a = Loopback(server.port());
  unsigned char request[18] = {0, 9, 5, 1, 0, 12};
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    unsigned char response[10];
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 ||
        send(fd, request, sizeof(request), MSG_NOSIGNAL) != sizeof(request) ||
        !ReadExactly(fd, response, sizeof(response)))
      state.SkipWithError("exchange failed");
    Reset(fd);
  }
  Record(state);
}

// Takes every channel and closes it at once.
class ClosingAcceptor : public PMLanChannelAcceptor {
 public:
  bool BeforeChannelAccept(PMAsyncSocket*, PMChannelCreateInfo*, int) override { return true; }
  void AfterChannelAccepted(PMAsyncSocket* socket, PMChannelCreateInfo*, int) override {
    delete socket;
  }
};

// PMLanChannelCreator::CreateChannel against a listening creator, the stream deleted at once.
void BM_CreatorChannel(benchmark::State& state) {
  PMLanChannelCreator* creator = new PMLanChannelCreator;
  if (!creator->Init(talk_base::SocketAddress("127.0.0.1", 0)) || !creator->Start()) {
    state.SkipWithError("no listener");
    return;
  }
  ClosingAcceptor acceptor;
  creator->RegisterAcceptor(kToken, &acceptor);
  const talk_base::SocketAddress address = creator->GetListenAddress();
  PMSocketManager manager;
  for (auto _ : state) {
    PMStream* stream =
        PMLanChannelCreator::CreateChannel(&manager, address, kToken, PMSTREAM_TYPE_HID, 1, NULL);
    if (!stream) {
      state.SkipWithError("no channel");
      break;
    }
    PMSocket* socket = static_cast<PMLanStream*>(stream)->GetSocket();
    linger l = {1, 0};
    setsockopt(static_cast<PMAsyncSocket*>(socket)->GetDescriptor(), SOL_SOCKET, SO_LINGER, &l,
               sizeof(l));
    delete stream;
  }
  Record(state);
  creator->UnregisterAcceptor(kToken);
  PMLanChannelCreator::ReleaseDefaultChannelCreator();
}

}  // namespace

BENCHMARK(BM_PlainTcpConnect)->UseRealTime();
BENCHMARK(BM_PlainTcpExchange)->UseRealTime();
BENCHMARK(BM_CreatorChannel)->UseRealTime();

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double connect = Median("BM_PlainTcpConnect");
  const double exchange = Median("BM_PlainTcpExchange");
  const double creator = Median("BM_CreatorChannel");
  if (connect > 0 && exchange > 0 && creator > 0) {
    printf(
        "channels/s (medians): plain connect %.0f, plain connect+request+response %.0f, "
        "channel creator %.0f; creator/connect %.2f, creator/exchange %.2f\n",
        connect, exchange, creator, creator / connect, creator / exchange);
  }
  return 0;
}
