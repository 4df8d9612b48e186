// Shared by the tests of the discovery clients (the UDP scanner and its tracer, the direct
// prober, the subnet sweep): a LAN domain stand-in with a login, a recorder of the tracers'
// reports, the player board they read, a recorder of connects and timed waits behind the
// socket-call seam, a count of the process's threads, and python3 peers that answer queries
// and probes as a receiver would, built from the message tables with struct and xml.etree.
#ifndef TESTS_LANDOMAIN_LANDISCOVERYTESTSUPPORT_H_
#define TESTS_LANDOMAIN_LANDISCOVERYTESTSUPPORT_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanLoginInfo.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMPeerTracer.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/socketaddress.h"
#include "base/threadregistry.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketCalls.h"
#include "common/PMSocketManager.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/python3.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace discoverytest {

// Generous bound for anything a test waits for: qemu and the sanitizers are slow, and a python3
// helper started in a namespace took up to 17 s to come up on a busy machine.
const int kWaitMs = 60000;

typedef std::chrono::steady_clock Clock;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The LAN domain as the tracers see it: the live-domain interface with a login, and an
// authentication channel that connects to the record's IP and Port (127.0.0.1 in the tests
// that use it), as the domain opens it, waiting at most 5 s.
class FakeLanDomain : public pmtest::FakeDomain, public PMLanLoginInfo {
 public:
  FakeLanDomain() : pmtest::FakeDomain("LiveDomain_Lan", &log_, false) {}

  bool Login(std::string user, std::string password) override {
    user_ = user;
    password_ = password;
    return true;
  }
  void GetLoginInfo(std::string& user, std::string& password) override {
    user = user_;
    password = password_;
  }
  PMStream* GetPeerAuthChannel(BelongingsRecord& peer, int) override {
    ++channels_asked;
    if (refuse_channels)
      return nullptr;
    PMSocket* socket = PMSocketManager::defaultSocketManager()->CreateAsyncSocket(SOCK_STREAM);
    if (!socket)
      return nullptr;
    PMLanStream* stream = new PMLanStream(socket);
    const talk_base::SocketAddress address(peer.IP, static_cast<int>(peer.Port));
    if (socket->Connect(address) != 0 ||
        (socket->GetState() == talk_base::Socket::CS_CONNECTING &&
         socket->Wait(talk_base::DE_CONNECT | talk_base::DE_WRITE, 5, 0) != 0)) {
      delete stream;
      return nullptr;
    }
    return stream;
  }

  bool refuse_channels = false;
  int channels_asked = 0;

 private:
  pmtest::CallLog log_;
  std::string user_;
  std::string password_;
};

// The player's board for the test's life: host name "Brannock-6" as read from a file (with its
// line break) and device id 6.
class ScopedBoard {
 public:
  ScopedBoard() {
    board_.SetHostName("Brannock-6\n");
    board_.DeviceID = 6;
    SetRERirezaBulletinBoard(&board_);
  }
  ~ScopedBoard() { SetRERirezaBulletinBoard(nullptr); }
  RERirezaBulletinBoard& board() { return board_; }

 private:
  RERirezaBulletinBoard board_;
};

// Our own threads (base/threadregistry.h): started and not yet joined or ended.
inline int CountThreads() {
  return talk_base::RunningOwnThreads();
}

// One report of a tracer, copied.
struct Report {
  int event;
  BelongingsRecord record;
  PMLiveDomain* domain;
  double at_ms;     // since the log was made
  int threads;      // threads of the process when it was emitted (when counted)
  bool on_scanner;  // emitted on the scanner thread "PMLanScanner"
};

// The first of |reports| that |match| takes, or null.
inline const Report* FindReport(const std::vector<Report>& reports,
                                const std::function<bool(const Report&)>& match) {
  for (const Report& r : reports) {
    if (match(r))
      return &r;
  }
  return nullptr;
}

// Collects a tracer's reports on whatever thread emits them; the test's thread waits for them.
class ReportLog : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit ReportLog(PMPeerTracer* tracer, bool count_threads = false)
      : start_(Clock::now()), count_threads_(count_threads) {
    tracer->SignalStatusReport.connect(this, &ReportLog::On);
  }

  void On(PMLiveDomain* domain, int event, BelongingsRecord& record) {
    Report r;
    r.event = event;
    r.record = record;
    r.domain = domain;
    r.at_ms = MsSince(start_);
    r.threads = count_threads_ ? CountThreads() : 0;
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    r.on_scanner = std::string(name) == "PMLanScanner";
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(r);
    changed_.notify_all();
  }

  // Waits until |done| holds for the reports so far (at most |ms|); false on time-out.
  bool WaitFor(const std::function<bool(const std::vector<Report>&)>& done, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(reports_); });
  }
  bool WaitForEvent(int event, size_t count = 1, int ms = kWaitMs) {
    return WaitFor([&](const std::vector<Report>& r) { return Count(r, event) >= count; }, ms);
  }
  // Waits for a report whose PeerName is |name| (|count| of them).
  bool WaitForPeer(const std::string& name, size_t count = 1, int ms = kWaitMs) {
    return WaitFor(
        [&](const std::vector<Report>& r) {
          return static_cast<size_t>(std::count_if(r.begin(), r.end(), [&](const Report& x) {
                   return x.record.PeerName == name;
                 })) >= count;
        },
        ms);
  }

  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<int> events() {
    std::vector<int> out;
    for (const Report& r : reports())
      out.push_back(r.event);
    return out;
  }
  static size_t Count(const std::vector<Report>& reports, int event) {
    return static_cast<size_t>(std::count_if(reports.begin(), reports.end(),
                                             [&](const Report& r) { return r.event == event; }));
  }
  double elapsed_ms() const { return MsSince(start_); }

 private:
  const Clock::time_point start_;
  const bool count_threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

// Installed while it lives (one at a time): notes the destination (and the calling thread) of
// every TCP connect and the
// time-out of every timed select, forwarding both to the system. Use it only where the connects
// may really leave: to 127.0.0.1, or inside a namespace of the test.
class SocketCallRecorder {
 public:
  SocketCallRecorder() {
    current_ = this;
    table_ = PMSystemSocketCalls();
    table_.connect = &Connect;
    table_.select = &Select;
    PMSetSocketCalls(&table_);
  }
  ~SocketCallRecorder() {
    PMSetSocketCalls(nullptr);
    current_ = nullptr;
  }
  SocketCallRecorder(const SocketCallRecorder&) = delete;
  SocketCallRecorder& operator=(const SocketCallRecorder&) = delete;

  // Dotted destinations in the order of the calls.
  std::vector<std::string> connects() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connects_;
  }
  // The first destination of each thread that connected, in the order of those calls: the
  // host each prober was started with.
  std::vector<std::string> first_connect_of_each_thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    std::vector<pthread_t> seen;
    for (size_t i = 0; i < connects_.size(); ++i) {
      if (std::find_if(seen.begin(), seen.end(),
                       [&](pthread_t t) { return pthread_equal(t, threads_[i]); }) == seen.end()) {
        seen.push_back(threads_[i]);
        out.push_back(connects_[i]);
      }
    }
    return out;
  }
  // The time-outs of the timed selects (seconds), in order.
  std::vector<long> select_seconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return select_seconds_;
  }

 private:
  static int Connect(int fd, const sockaddr* addr, socklen_t len) {
    if (addr && addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof(text));
      std::lock_guard<std::mutex> lock(current_->mutex_);
      current_->connects_.push_back(text);
      current_->threads_.push_back(pthread_self());
    }
    return PMSystemSocketCalls().connect(fd, addr, len);
  }
  static int Select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
    if (tv) {
      std::lock_guard<std::mutex> lock(current_->mutex_);
      current_->select_seconds_.push_back(static_cast<long>(tv->tv_sec));
    }
    return PMSystemSocketCalls().select(nfds, rd, wr, ex, tv);
  }

  static SocketCallRecorder* current_;
  PMSocketCalls table_;
  std::mutex mutex_;
  std::vector<std::string> connects_;
  std::vector<pthread_t> threads_;  // the caller of each connect
  std::vector<long> select_seconds_;
};

inline SocketCallRecorder* SocketCallRecorder::current_ = nullptr;

// In a test body or a fixture's SetUp: assigns the path of python3 to |target| (a
// std::string), or skips the test (fails it under CI=true) when there is none.
#define DISCOVERY_FIND_PYTHON_OR_SKIP(target) \
  do {                                        \
    (target) = pmtest::FindPython3();         \
    if ((target).empty()) {                   \
      if (pmtest::InCI())                     \
        FAIL() << "python3 is missing";       \
      GTEST_SKIP() << "python3 is missing";   \
    }                                         \
  } while (0)

// A receiver's TCP probe service, in python3: listens on argv[1]:argv[2] (port 0: any; the
// port is printed first), reads each probe request (6-byte header, '>HBBH', and the XML
// challenge, read with xml.etree), prints "probe <local address> <type> <major>.<minor>
// <PeerName> <UserName|-> <Password|-> <DeviceID>" and answers as argv[3] says:
//   xml         type 14, the response of a receiver "Receiver-77" (device id 6, version 5.1,
//               features 0x1807, UID 0x10..0x1f, MAC 02:11:22:33:44:55, display "1.0.7",
//               attribute 3)
//   slowxml     the same 0.3 s after the request, so that the prober waits for it
//   json        type 18, {"ServerName": "Json-Rx", "DeviceID": 9, "VersionMajor": 4,
//               "VersionMinor": 2, "SupportFeatures": 5, "MACAddress0".."5": 1..6,
//               "Attribute": 1}
//   badxml      type 14, a body that is not a response
//   badjson     type 18, a body that is not JSON
//   empty       type 14 with no body
//   close       no answer: the connection is closed once the request is read
//   headeronly  a header announcing 100 bytes, then nothing until the prober leaves
//   silent      nothing (the request is not even read as one) until the prober leaves
// Every accepted connection is first announced with "accepted <local address>"; one that ends
// before a whole request header came with "eof <local address>".
const char kProbeService[] = R"PY(
import base64, json, socket, struct, sys, threading, time
import xml.etree.ElementTree as ET
host, port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()
def say(*words):
    with lock:
        print(*words, flush=True)
def recvn(c, n):
    data = b''
    while len(data) < n:
        chunk = c.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data
def response():
    root = ET.Element('PMMsg', version='2.0')
    body = ET.SubElement(root, 'LanAdvResponse')
    ET.SubElement(body, 'Payload', DeviceID=str(struct.unpack('<H', struct.pack('>H', 6))[0]),
                  Version_Major='5', Version_Minor='1', SupportFeatures=str(0x1807),
                  PeerName='Receiver-77', DisplayVersionNumber='1.0.7',
                  PeerUID=base64.b64encode(bytes(range(16, 32))).decode(),
                  MACAddress=base64.b64encode(bytes([2, 0x11, 0x22, 0x33, 0x44, 0x55]) + bytes(10)).decode(),
                  Attribute='3')
    return ET.tostring(root)
def answer(c, kind, body):
    c.sendall(struct.pack('>HBBH', kind, 5, 1, len(body)) + body)
def serve(c):
    try:
        say('accepted', c.getsockname()[0])
        if mode == 'silent':
            while c.recv(4096):
                pass
            return
        try:
            kind, major, minor, length = struct.unpack('>HBBH', recvn(c, 6))
        except EOFError:
            say('eof', c.getsockname()[0])
            return
        root = ET.fromstring(recvn(c, length))
        p = root.find('LanAdvChallenge/Payload')
        say('probe', c.getsockname()[0], kind, '%d.%d' % (major, minor), root.tag + '/' + root.get('version'),
            p.get('PeerName'), p.get('UserName') or '-', p.get('Password') or '-', p.get('DeviceID'))
        if mode == 'xml':
            answer(c, 14, response())
        elif mode == 'slowxml':
            time.sleep(0.3)
            answer(c, 14, response())
        elif mode == 'json':
            m = {'ServerName': 'Json-Rx', 'DeviceID': 9, 'VersionMajor': 4, 'VersionMinor': 2,
                 'SupportFeatures': 5, 'Attribute': 1}
            m.update({'MACAddress%d' % i: i + 1 for i in range(6)})
            answer(c, 18, json.dumps(m).encode())
        elif mode == 'badxml':
            answer(c, 14, b'<PMMsg version="2.0"><Other/></PMMsg>')
        elif mode == 'badjson':
            answer(c, 18, b'{"ServerName": ')
        elif mode == 'close':
            pass
        elif mode == 'empty':
            answer(c, 14, b'')
        elif mode == 'headeronly':
            c.sendall(struct.pack('>HBBH', 14, 5, 1, 100))
            while c.recv(4096):
                pass
    except (EOFError, OSError):
        pass
    finally:
        c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, port))
s.listen(128)
say(s.getsockname()[1])
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

// A probe service started with |run| (a namespace's Spawn, or a plain start) on |host|:|port|;
// its port is known once it listens.
struct ProbeService {
  std::unique_ptr<pmtest::TempFile> script;
  std::unique_ptr<pmtest::ChildProcess> child;
  int port = 0;

  // Lines it printed, read until |done| holds for one of them or |ms| pass.
  bool ReadUntil(const std::function<bool(const std::string&)>& done,
                 std::vector<std::string>* lines,
                 int ms = kWaitMs) {
    std::string line;
    while (child->ReadLine(&line, ms)) {
      lines->push_back(line);
      if (done(line))
        return true;
    }
    return false;
  }
};

// Starts the probe service in |ns| (null: in this namespace, as a plain child).
inline bool StartProbeService(ProbeService* service,
                              pmtest::NetNamespace* ns,
                              const std::string& python,
                              const std::string& host,
                              int port,
                              const std::string& mode) {
  service->script.reset(new pmtest::TempFile(kProbeService));
  if (!service->script->ok())
    return false;
  const std::vector<std::string> argv = {python, service->script->path(), host,
                                         std::to_string(port), mode};
  service->child = ns ? ns->Spawn(argv) : pmtest::ChildProcess::Start(argv);
  if (!service->child)
    return false;
  std::string line;
  if (!service->child->ReadLine(&line, kWaitMs))
    return false;
  service->port = atoi(line.c_str());
  return service->port > 0;
}

// A receiver's UDP discovery service, in python3: receives queries on UDP port 6618, prints
// each as "query <n> <size> <type> <length> <protocol> <name> <user|-> <digest hex|-> <device
// id> <extension request> <sender>" (read with struct from the query table), and answers each
// query with one datagram per argument, sent to the sender's port 6619. An argument
// "type:name:major:minor:ifaddr:size[:display]" gives an answer of that type word and name
// (features 0x1807 little-endian, device id 6, flags 3, reception port 6618); with a size above
// 80 it is extended (length 172, extension length 92, UID 0x10..0x1f, the version bytes, MAC
// 02:11:22:33:44:55, the interface address (dotted, "-" for none) little-endian at 140 and the
// display version, "1.0.7" by default), with 80 the basic answer (length 76); sizes above 176
// are filled up with 'x'. "ready" is printed once it listens.
const char kUdpService[] = R"PY(
import socket, struct, sys
def answer(fields):
    f = fields.split(":")
    kind, name, major, minor, ifaddr, size = int(f[0]), f[1], int(f[2]), int(f[3]), f[4], int(f[5])
    display = f[6] if len(f) > 6 else '1.0.7'
    extended = size > 80
    b = bytearray(192)
    struct.pack_into('>HH', b, 0, kind, 172 if extended else 76)
    struct.pack_into('<I', b, 4, 0x1807)
    struct.pack_into('>HBB', b, 8, 6, 1 if extended else 0, 3)
    n = name.encode()[:63]
    b[12:12 + len(n)] = n
    struct.pack_into('>H', b, 76, 6618)
    if extended:
        struct.pack_into('>I', b, 80, 92)
        b[84:100] = bytes(range(16, 32))
        b[100], b[101] = major, minor
        b[102:108] = bytes([2, 0x11, 0x22, 0x33, 0x44, 0x55])
        if ifaddr != '-':
            struct.pack_into('<I', b, 140, struct.unpack('>I', socket.inet_aton(ifaddr))[0])
        d = display.encode()[:32]
        b[144:144 + len(d)] = d
    data = bytes(b[:min(size, 176)])
    return data + b'x' * (size - len(data))
answers = [answer(a) for a in sys.argv[1:]]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('0.0.0.0', 6618))
print('ready', flush=True)
count = 0
while True:
    q, src = s.recvfrom(2048)
    count += 1
    kind, length, protocol = struct.unpack_from('>HHI', q, 0)
    device, ext = struct.unpack_from('>HB', q, 188)
    name = q[8:68].rstrip(b'\0').decode(errors='replace')
    user = q[68:128].rstrip(b'\0').decode(errors='replace')
    digest = q[128:148].hex() if any(q[128:148]) else '-'
    print('query', count, len(q), kind, length, protocol, name, user or '-', digest, device, ext,
          src[0], flush=True)
    for a in answers:
        s.sendto(a, (src[0], 6619))
)PY";

// The UDP discovery service started in |ns| with |answers|.
inline std::unique_ptr<pmtest::ChildProcess> StartUdpService(
    pmtest::NetNamespace* ns,
    const std::string& python,
    pmtest::TempFile* script,
    const std::vector<std::string>& answers) {
  std::vector<std::string> argv = {python, script->path()};
  argv.insert(argv.end(), answers.begin(), answers.end());
  std::unique_ptr<pmtest::ChildProcess> child = ns->Spawn(argv);
  std::string line;
  if (!child || !child->ReadLine(&line, kWaitMs) || line != "ready")
    return nullptr;
  return child;
}

// In python3-driven tests with two namespaces joined by a veth link: this device's, |device_|
// ("wlan0" with 192.168.7.23/24), and the peers', |peers_| ("rx0", no address yet); the board
// and a domain logged in as alice/secret.
class LinkedNamespacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DISCOVERY_FIND_PYTHON_OR_SKIP(python_);
    PM_MAKE_NETNS_OR_SKIP(device_);
    PM_MAKE_NETNS_OR_SKIP(peers_);
    ASSERT_TRUE(device_->AddVeth("wlan0", peers_.get(), "rx0"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*device_, "wlan0", "192.168.7.23/24"));
    domain_.Login("alice", "secret");
    SetUpPeers();
  }
  // What the peers' side needs besides the link.
  virtual void SetUpPeers() {}

  std::string python_;
  std::unique_ptr<pmtest::NetNamespace> device_;
  std::unique_ptr<pmtest::NetNamespace> peers_;
  ScopedBoard board_;
  FakeLanDomain domain_;
};

}  // namespace discoverytest

#endif  // TESTS_LANDOMAIN_LANDISCOVERYTESTSUPPORT_H_
