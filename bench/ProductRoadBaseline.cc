#include "bench/ProductRoadBaseline.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include "bench/ProductRun.h"
#include "bench/ReportStamps.h"
#include "platform/hidgadget/standin_gadget.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace productroad {

namespace {

using productrun::MonotonicUs;

const uint16_t kHidPort = 16620;
const uint16_t kVideoPort = 16621;

// Listens on every address of the calling thread's namespace with a backlog of one, as Pair
// accepts a single connection; -1 if bind or listen fails. SO_REUSEADDR lets a later run bind the
// port while an earlier connection lingers in TIME_WAIT.
int Listen(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects from the calling thread's namespace; -1 on failure. TCP_NODELAY makes the small writes,
// the 8-byte headers, 4-byte answers and 20-byte records, go out at once instead of waiting behind
// Nagle's algorithm.
int Connect(const char* ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// A connected pair across the veth: |sender| in the transmitter's namespace, |receiver| in the
// receiver's, or the other way round with |fromRx|.
bool Pair(const std::map<std::string, std::string>& names,
          uint16_t port,
          bool fromRx,
          int* sender,
          int* receiver) {
  // With fromRx the roles swap: the transmitter's namespace listens and the receiver's connects to
  // the transmitter's address.
  const std::string listenNs = fromRx ? names.at("TX_NS") : names.at("RX_NS");
  const std::string connectNs = fromRx ? names.at("RX_NS") : names.at("TX_NS");
  const std::string address = fromRx ? "10.66.0.2" : "10.66.0.1";
  int listener = -1;
  // setns changes only the calling thread's namespace, so each side runs on a thread of its own
  // that is joined at once; a socket keeps the namespace it was made in, so this thread can use it
  // afterwards.
  std::thread([&] {
    if (productrun::EnterNamespace(listenNs))
      listener = Listen(port);
  }).join();
  if (listener < 0)
    return false;
  std::thread([&] {
    if (productrun::EnterNamespace(connectNs))
      *sender = Connect(address.c_str(), port);
  }).join();
  *receiver = *sender >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  if (*receiver >= 0) {
    const int one = 1;
    setsockopt(*receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  return *sender >= 0 && *receiver >= 0;
}

// CPU time of the calling thread in nanoseconds; called only inside the reader, so two readings
// bracket the reader's own work.
int64_t ThreadCpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The stand-in's output callback of the baseline: header and unit in one writev, then the
// answer's 4 bytes, on the stand-in's output thread.
int g_baselineSocket = -1;
// Reset to 0 by RunBaseline before the pipeline starts, so the first unit sent carries index 0.
std::atomic<uint32_t> g_baselineUnits{0};
// One round trip per unit: the output thread blocks until the reader's 4-byte answer comes, so the
// next unit waits for it. The header holds size, then index, 4 bytes each in host byte order, as
// the reader's memcpy expects. After a failed write no answer is awaited; the buffer is released
// either way.
void SendUnit(RkMediaBuffer* buffer) {
  const uint32_t size = static_cast<uint32_t>(RK_MPI_MB_GetSize(buffer));
  const uint32_t index = g_baselineUnits++;
  uint8_t header[8];
  memcpy(header, &size, 4);
  memcpy(header + 4, &index, 4);
  iovec parts[2] = {{header, 8}, {RK_MPI_MB_GetPtr(buffer), size}};
  uint8_t word[4];
  if (sockettest::WritevAll(g_baselineSocket, parts, 2))
    sockettest::ReadAll(g_baselineSocket, word, 4);
  RK_MPI_MB_ReleaseBuffer(buffer);
}

}  // namespace

bool RunBaseline(const Config& c, bool hid, Figures* f, std::string* error) {
  const std::string dir = RunRoot() + "/baseline";
  const std::map<std::string, std::string> inputs = {{"RUN_DIR", dir},
                                                     {"RUN_ID", "c" + std::to_string(getpid())}};
  // The transmitter's device tree for the gadget's node, made as the product's is.
  std::string out;
  // The script prints only the loop's NAME=value lines, which ParseAssignments turns into names;
  // on failure error holds the commands and their standard error.
  if (!productrun::RunLib(inputs,
                          "remove_leftovers && rm -rf \"$RUN_DIR\" && mkdir -p \"$RUN_DIR\" && "
                          "make_tx_root && make_network && "
                          "ip -n \"$TX_NS\" addr add \"$TX_ADDR\" dev wlan0 && "
                          "for v in TX_NS RX_NS HID_NODE HID_REPORTS; do "
                          "printf '%s=%s\\n' $v \"${!v}\"; done",
                          &out, error))
    return false;
  // Declared once setup has succeeded, so its destructor removes the leftovers on every later
  // return, the failing ones included.
  const productrun::LeftoversRemoval cleanup(inputs);
  const std::map<std::string, std::string> names = productrun::ParseAssignments(out, nullptr);

  // The video: the reader stamps each unit and answers it.
  int sender = -1, receiver = -1;
  if (!Pair(names, kVideoPort, false, &sender, &receiver)) {
    *error = "the baseline's connection across the veth failed";
    return false;
  }
  // The warm-up plus the measured seconds at the source's rate: e.g. 15 + 60 × 3 = 195 units at 60
  // fps with 3 measured seconds.
  const size_t total = kWarmUp + static_cast<size_t>(c.fps * g_measuredSeconds);
  // Arrival stamps by unit number; 0 means the unit never came and the figures skip it.
  std::vector<int64_t> arrived(total, 0);
  std::atomic<int64_t> readerCpu0{0}, readerCpu1{0};
  // Runs until the connection ends or fails, which the shutdowns after teardown cause. The CPU
  // readings are taken after the last warm-up unit's answer and after the last counted unit's, so
  // their difference covers units kWarmUp to total - 1.
  std::thread reader([&] {
    std::vector<char> unit;
    uint8_t header[8], word[4] = {0, 0, 0x18, 0x66};
    for (size_t i = 0;; ++i) {
      uint32_t size;
      if (sockettest::ReadAll(receiver, header, 8) != 8)
        break;
      memcpy(&size, header, 4);
      unit.resize(size);
      if (sockettest::ReadAll(receiver, unit.data(), size) != size)
        break;
      if (i < total)
        arrived[i] = MonotonicUs();
      if (!sockettest::WriteAll(receiver, word, 4))
        break;
      if (i + 1 == kWarmUp)
        readerCpu0 = ThreadCpuNow();
      if (i + 1 == total)
        readerCpu1 = ThreadCpuNow();
    }
  });
  g_baselineSocket = sender;
  g_baselineUnits = 0;
  rkmedia_test::Reset();
  rkmedia_test::SetBackend(c.replay ? rkmedia_test::Backend::kReplay
                                    : rkmedia_test::Backend::kEncode);
  if (c.replay) {
    const std::string fixture = ReplayFixture(c, error);
    if (fixture.empty() || !rkmedia_test::AddReplayFixture(c.width, c.height, fixture)) {
      // The reader is blocked in ReadAll; shutting the sender down gives it end of stream so it
      // can be joined.
      shutdown(sender, SHUT_RDWR);
      reader.join();
      close(sender);
      close(receiver);
      return false;
    }
  }
  rkmedia_test::SetSource(c.width, c.height, c.fps);
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
  bool ok = rktest::BuildPipeline(ProductEncoderSettings(c), c.width, c.height, SendUnit) == 0;
  int64_t out0 = 0, out1 = 0, t0 = 0, t1 = 0;
  // The timed span begins once the warm-up's units were emitted and ends once all total were, each
  // wait bounded by kWaitMs; the output thread's CPU is read at the same two points.
  if (ok && (ok = rkmedia_test::WaitEmitted(kWarmUp, kWaitMs))) {
    out0 = rkmedia_test::VideoThreadCpuNs();
    t0 = MonotonicUs();
    ok = rkmedia_test::WaitEmitted(total, kWaitMs);
    out1 = rkmedia_test::VideoThreadCpuNs();
    t1 = MonotonicUs();
  }
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  rktest::TearDownWhatIsThere();
  rkmedia_test::Reset();
  // The shutdowns wake the reader from ReadAll so it can be joined before the descriptors close.
  shutdown(sender, SHUT_RDWR);
  shutdown(receiver, SHUT_RDWR);
  reader.join();
  close(sender);
  close(receiver);
  if (!ok) {
    *error = "the baseline's units did not come";
    return false;
  }
  std::vector<double> glass, encode, delivered;
  // Only units past the warm-up that were both emitted and stamped on arrival are measured. In
  // replay glass starts at delivery rather than at the made stamp.
  for (size_t i = kWarmUp; i < total && i < units.size(); ++i) {
    if (!arrived[i])
      continue;
    glass.push_back(
        static_cast<double>(arrived[i] - (c.replay ? units[i].deliveredUs : units[i].madeUs)));
    encode.push_back(static_cast<double>(units[i].deliveredUs - units[i].madeUs));
    delivered.push_back(static_cast<double>(arrived[i] - units[i].deliveredUs));
  }
  // Rate and CPU are per measured frame whether or not each arrived: e.g. 180 frames over
  // 3,000,000 us give 60 fps, and 90,000,000 ns of output CPU give 500 us per frame; the span is
  // at least 1 us so it never divides by zero.
  const double frames = static_cast<double>(total - kWarmUp);
  f->glass = Latency::Of(glass);
  f->encode = Latency::Of(encode);
  f->delivered = Latency::Of(delivered);
  f->fps = frames * 1e6 / static_cast<double>(std::max<int64_t>(1, t1 - t0));
  f->txCpuUs = (out1 - out0) / 1000.0 / frames;
  f->rxCpuUs = (readerCpu1 - readerCpu0) / 1000.0 / frames;
  f->threadCpuUs["output"] = f->txCpuUs;
  if (!hid)
    return true;

  // HID: a 20-byte record from the receiver's side, a 7-byte report written through the gadget's
  // stand-in on the transmitter's, with no wait for the computer, as the transmitter's writer
  // writes a mouse report; stamped by the same follower of its reports as the product's.
  ReportStamps stamps(names.at("HID_REPORTS"));
  std::unique_ptr<hidgadget::Gadget> node = hidgadget::OpenFileGadget(names.at("HID_NODE"));
  // sender and receiver are reused: now the receiver's namespace connects and sends, the
  // transmitter's listens.
  if (!Pair(names, kHidPort, true, &sender, &receiver) || !stamps.ok() || !node) {
    *error = "the baseline's HID road failed";
    return false;
  }
  // Each full 20-byte record becomes a report carrying its bytes 4 and 5, the low two bytes of the
  // event's number on a little-endian host; the loop stops at end of stream or on a write that is
  // not kWritten.
  std::thread gadget([&] {
    uint8_t record[20];
    while (sockettest::ReadAll(receiver, record, sizeof(record)) == sizeof(record)) {
      const uint8_t report[7] = {1, 2, 0, record[4], record[5], 50, 0};
      if (node->WriteReport(report, sizeof(report), 0) != hidgadget::WriteResult::kWritten)
        break;
    }
  });
  std::map<int, int64_t> sent;
  timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  // The first kSlowEvents are 10 ms apart, the rest 1 ms, on absolute deadlines so sending time
  // does not add to the spacing: with 200 slow events the 201st record is due 2.001 s after the
  // start.
  for (int i = 0; i < kSlowEvents + kFastEvents; ++i) {
    const long step = i < kSlowEvents ? 10000000 : 1000000;
    due.tv_nsec += step;
    // One step is below a second, so one carry suffices.
    if (due.tv_nsec >= 1000000000) {
      due.tv_nsec -= 1000000000;
      ++due.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
    uint8_t record[20] = {0};
    // Numbers start at 1: the i + 1 that HidLatency looks up among the stamps.
    const uint32_t x = static_cast<uint32_t>(i + 1);
    memcpy(record + 4, &x, 4);
    sent[i] = MonotonicUs();
    sockettest::WriteAll(sender, record, sizeof(record));
  }
  // Waits at most 5000 ms; the map may hold fewer reports than were sent.
  const std::map<int, int64_t> got = stamps.Wait(kSlowEvents + kFastEvents, 5000);
  // Ends the gadget thread's ReadAll loop so it can be joined.
  shutdown(sender, SHUT_RDWR);
  gadget.join();
  close(sender);
  close(receiver);
  f->hidSlow = HidLatency(sent, got, 0, kSlowEvents, &f->hidSlowRate);
  f->hidFast = HidLatency(sent, got, kSlowEvents, kSlowEvents + kFastEvents, &f->hidFastRate);
  // The HID figures are stored before this check, so f is filled even when it fails.
  if (got.empty()) {
    *error = "no mouse report of the baseline reached " + names.at("HID_REPORTS");
    return false;
  }
  return true;
}

}  // namespace productroad
