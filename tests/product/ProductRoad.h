// The whole product as the user meets it: `Brannock` on its own device tree in the network
// namespace pm-tx<id>, the receiver program in pm-rx<id>, joined by a veth pair, both set up by
// scripts/run-lib.sh (the set-up `make run` uses) with the test's pid as the run's id, so that
// parallel runs never meet. The test holds the button FIFO's other end, the receiver's standard
// input and a tcpdump on the receiver's link; it reads the reports the transmitter writes to its
// gadget and both programs' logs, which go to files in the run's folder.
//
// Test thread only, except where a member says otherwise.
#ifndef TESTS_PRODUCT_PRODUCTROAD_H_
#define TESTS_PRODUCT_PRODUCTROAD_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FolderWait.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/python3.h"

extern char** environ;

namespace productroad {

using Clock = std::chrono::steady_clock;

// Bound for anything awaited that has no bound of its own: programs started in a namespace come
// up slowly on a busy machine (and under the sanitizers).
const int kWaitMs = 60000;

inline int MsSince(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

using pmtest::WaitInFolder;

// A program's log file, read as it grows.
class LogFile {
 public:
  explicit LogFile(const std::string& path) : path_(path) {}
  const std::string& path() const { return path_; }
  const std::string& folder() const {
    if (folder_.empty())
      folder_ = path_.substr(0, path_.rfind('/'));
    return folder_;
  }
  // What the file holds now.
  const std::string& Text() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(text_.size()));
    std::stringstream more;
    more << in.rdbuf();
    text_ += more.str();
    return text_;
  }
  size_t Size() { return Text().size(); }
  // Waits until |text| is in the file at or after |from|; its offset, or npos after |ms|.
  size_t WaitFor(const std::string& text, size_t from = 0, int ms = kWaitMs) {
    size_t at = std::string::npos;
    WaitInFolder(
        folder(),
        [&] {
          at = Text().find(text, from);
          return at != std::string::npos;
        },
        ms, IN_MODIFY);
    return at;
  }
  // The number of times |text| is in the file at or after |from|.
  size_t Count(const std::string& text, size_t from = 0) {
    size_t n = 0;
    for (size_t at = Text().find(text, from); at != std::string::npos;
         at = text_.find(text, at + 1))
      ++n;
    return n;
  }

 private:
  const std::string path_;
  mutable std::string folder_;
  std::string text_;
};

// A program the test started, its output appended to a file. Killed (SIGKILL) and reaped with
// the object when it has not ended by then.
class Program {
 public:
  // Starts |argv| (argv[0] a path) with |input| as its standard input (-1: /dev/null).
  static std::unique_ptr<Program> Start(const std::vector<std::string>& argv,
                                        const std::string& log,
                                        int input = -1) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || null < 0) {
      if (out >= 0)
        close(out);
      if (null >= 0)
        close(null);
      return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input >= 0 ? input : null, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    close(null);
    if (rc != 0)
      return nullptr;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<Program>(new Program(pid, pidfd));
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (pidfd_ >= 0)
      close(pidfd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // True while it runs (not yet reaped and not a zombie).
  bool Running() const {
    if (pid_ <= 0)
      return false;
    pollfd p = {pidfd_, POLLIN, 0};
    return pidfd_ >= 0 ? poll(&p, 1, 0) == 0 : kill(pid_, 0) == 0;
  }
  // Waits at most |ms| for its end and reaps it: its exit status, 128 + the signal that ended
  // it, or -1 when it did not end in time (it runs on then).
  int Wait(int ms) {
    if (pid_ <= 0)
      return -1;
    pollfd p = {pidfd_, POLLIN, 0};
    if (pidfd_ < 0 || poll(&p, 1, ms) <= 0)
      return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  Program(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  pid_t pid_;
  int pidfd_;
};

// The run's names from scripts/run-lib.sh, and calls of its functions.
class RunLib {
 public:
  // |source| is the HDMI picture as WxH@FPS.
  RunLib(const std::string& repo,
         const std::string& run_dir,
         const std::string& run_id,
         const std::string& source)
      : repo_(repo), run_dir_(run_dir), run_id_(run_id), source_(source) {}

  // Runs |commands| after `pm_run_names`, in the repo root; its exit status, what it printed in
  // |output| (may be null).
  int Call(const std::string& commands, std::string* output = nullptr, int ms = kWaitMs) const {
    std::string out;
    const int status = pmtest::RunProgram(
        {"/usr/bin/env", "RUN_DIR=" + run_dir_, "RUN_ID=" + run_id_, "RUN_SOURCE=" + source_,
         "RX_NAME=" + std::string(kReceiverName), "PAIRED_IP=0", "bash", "-c",
         "cd \"$1\" && . scripts/run-lib.sh && pm_run_names && " + commands, "run-lib", repo_},
        &out, ms);
    if (output)
      *output = out;
    return status;
  }

  // The value of each of the library's variables, and TX_ENV's words; false when the names
  // could not be made.
  bool Load(std::string* why) {
    std::string out;
    if (Call("for v in TX_NS RX_NS TX_ADDR RX_IP TX_ROOT RX_ROOT RX_OUT BUTTON_FIFO HID_NODE "
             "HID_REPORTS RUN_SUBNETS SRC_W SRC_H SRC_FPS; do "
             "printf '%s=%s\\n' \"$v\" \"${!v}\"; done && tx_start_env && "
             "printf 'TX_ENV=%s\\n' \"${TX_ENV[@]}\"",
             &out) != 0) {
      *why = "pm_run_names failed: " + out;
      return false;
    }
    for (const std::string& line : SplitLines(out)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos)
        continue;
      if (line.compare(0, eq, "TX_ENV") == 0)
        tx_env.push_back(line.substr(eq + 1));
      else
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
  }
  std::string operator[](const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
  }

  // The source when PM_PRODUCT_ROAD_SOURCE does not name one.
  static constexpr const char* kDefaultSource = "1280x720@30";
  static constexpr const char* kReceiverName = "RX-PC-01";

  std::map<std::string, std::string> values;
  std::vector<std::string> tx_env;

 private:
  const std::string repo_;
  const std::string run_dir_;
  const std::string run_id_;
  const std::string source_;
};

// The reports the transmitter wrote to its USB HID gadget: the stand-in of this PC writes each
// as a line of hex to "<node>.reports" beside the node (platform/hidgadget). Read afresh at each
// call; any thread.
class GadgetReader {
 public:
  // |reports| is the file; it appears with the first report.
  void Open(const std::string& reports) { path_ = reports; }
  void Close() {}
  // The bytes of every whole report line so far, one report after the other.
  std::string Bytes() const {
    std::string bytes;
    std::istringstream lines(ReadFile(path_));
    for (std::string line; std::getline(lines, line);) {
      if (lines.eof())
        break;  // a line still being written
      for (size_t i = 0; i + 1 < line.size(); i += 2)
        bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }
  // Waits until at least |n| bytes have been written (false after |ms|).
  bool WaitForBytes(size_t n, int ms) const {
    return pmtest::WaitInFolder(
        path_.substr(0, path_.rfind('/')), [&] { return Bytes().size() >= n; }, ms);
  }

 private:
  std::string path_;
};

// One key event in the board's 32-bit input layout, native byte order, as the kernel writes it.
inline std::string KeyRecord(uint16_t type, uint16_t code, int32_t value) {
  std::string bytes(16, '\0');
  const uint32_t seconds = 7, microseconds = 250000;
  memcpy(&bytes[0], &seconds, 4);       // u32 seconds
  memcpy(&bytes[4], &microseconds, 4);  // u32 microseconds
  memcpy(&bytes[8], &type, 2);          // u16 type: 1 a key
  memcpy(&bytes[10], &code, 2);         // u16 code: 1 the main button
  memcpy(&bytes[12], &value, 4);        // s32 value: 1 pressed, 0 released
  return bytes;
}

// Reads back the pcap of the receiver's link with python3, reassembling each TCP connection,
// and prints one line per fact (addresses dotted, numbers decimal):
//   query <src> <dst> <bytes> <type> <length> <protocol> <name>   UDP to 6618
//   answer <src> <dst> <bytes> <type> <length> <name> <port>      UDP to 6619
//   auth <src> <dst> <packet type> <body length> <XML root>       first packet to 6618
//   authanswer <src> <dst> <packet type> <body length> <XML root> first packet back from 6618
//   create <src> <dst> <type> <length> <token> <stream type> <reason>   first bytes to 6619
//   reply <src> <dst> <type> <length> <result>                    first bytes back from 6619
//   job <src> <dst> JobName=<v> FeatureID=<v> Force=<v> NextName=<v, spaces and all>
//                                  each job packet (11) on a channel of stream type 0x4000
// The layouts: the 192-byte discovery message (query: u16 type, u16 length, u32 protocol, name
// at 8, 60 bytes; answer: u16 type, u16 length, ..., name at 12, 64 bytes, u16 port at 76), the
// 6-byte packet header (u16 type, u8 major, u8 minor, u16 length, big-endian), the 18-byte
// channel-create request (that header, then u32 token, u32 stream type, u32 reason,
// little-endian) and its 10-byte answer (the header, u16 result).
const char kPcapReader[] = R"PY(
import socket, struct, sys
import xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
RECEPTION, CREATOR, TRANSPORTER = 6618, 6619, 0x4000
e = '<' if struct.unpack_from('<I', data, 0)[0] in (0xa1b2c3d4, 0xa1b23c4d) else '>'
assert struct.unpack_from(e + 'I', data, 20)[0] == 1, 'not ethernet'
off = 24
streams = {}
order = []
def name_of(b):
    return b.split(b'\0')[0].decode('latin-1') or '-'
while off + 16 <= len(data):
    _, _, incl, orig = struct.unpack_from(e + 'IIII', data, off)
    if off + 16 + incl > len(data):
        break
    frame = data[off + 16:off + 16 + incl]
    off += 16 + incl
    if len(frame) < 34 or struct.unpack_from('>H', frame, 12)[0] != 0x0800:
        continue
    ip = frame[14:]
    ihl = (ip[0] & 15) * 4
    total = struct.unpack_from('>H', ip, 2)[0]
    src, dst = socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20])
    seg = ip[ihl:total]
    if ip[9] == 17:
        sport, dport, length = struct.unpack_from('>HHH', seg, 0)
        p = seg[8:length]
        if dport == RECEPTION and len(p) >= 8:
            t, l, proto = struct.unpack_from('>HHI', p, 0)
            print('query', src, dst, len(p), t, l, proto, name_of(p[8:68]))
        elif dport == CREATOR and len(p) >= 78:
            t, l = struct.unpack_from('>HH', p, 0)
            print('answer', src, dst, len(p), t, l, name_of(p[12:76]),
                  struct.unpack_from('>H', p, 76)[0])
    elif ip[9] == 6:
        sport, dport, seq = struct.unpack_from('>HHI', seg, 0)
        payload = seg[(seg[12] >> 4) * 4:]
        key = (src, sport, dst, dport)
        if seg[13] & 2:
            s = {'next': (seq + 1) & 0xffffffff, 'data': bytearray(), 'pending': {}, 'cut': False}
            streams[key] = s
            order.append((key, s))
            continue
        s = streams.get(key)
        if s is None or not payload or s['cut']:
            continue
        if incl < orig:
            s['cut'] = True
            continue
        ahead = (seq - s['next']) & 0xffffffff
        if ahead == 0:
            s['data'] += payload
            s['next'] = (s['next'] + len(payload)) & 0xffffffff
        elif ahead < 1 << 31:
            s['pending'][seq] = payload
        else:
            back = (s['next'] - seq) & 0xffffffff
            if back < len(payload):
                s['data'] += payload[back:]
                s['next'] = (s['next'] + len(payload) - back) & 0xffffffff
        while s['next'] in s['pending']:
            p = s['pending'].pop(s['next'])
            s['data'] += p
            s['next'] = (s['next'] + len(p)) & 0xffffffff
def packets(b):
    while len(b) >= 6:
        t, _, _, l = struct.unpack_from('>HBBH', b, 0)
        if len(b) < 6 + l:
            return
        yield t, b[6:6 + l]
        b = b[6 + l:]
def root_of(body):
    try:
        return ET.fromstring(body.split(b'\0')[0]).tag
    except Exception:
        return 'unreadable'
transporters = set()
for (src, sport, dst, dport), s in order:
    b = bytes(s['data'])
    if dport == RECEPTION and len(b) >= 6:
        t, _, _, l = struct.unpack_from('>HBBH', b, 0)
        print('auth', src, dst, t, l, root_of(b[6:6 + l]))
    elif sport == RECEPTION and len(b) >= 6:
        t, _, _, l = struct.unpack_from('>HBBH', b, 0)
        print('authanswer', src, dst, t, l, root_of(b[6:6 + l]))
    elif dport == CREATOR and len(b) >= 18:
        t, _, _, l = struct.unpack_from('>HBBH', b, 0)
        token, stype, reason = struct.unpack_from('<III', b, 6)
        print('create', src, dst, t, l, token, stype, reason)
        if stype == TRANSPORTER:
            transporters.add((src, sport, dst, dport))
    elif sport == CREATOR and len(b) >= 10:
        t, _, _, l = struct.unpack_from('>HBBH', b, 0)
        print('reply', src, dst, t, l, struct.unpack_from('>H', b, 6)[0])
for (src, sport, dst, dport), s in order:
    b = bytes(s['data'])
    if (src, sport, dst, dport) in transporters:
        b = b[18:]
    elif (dst, dport, src, sport) in transporters:
        b = b[10:]
    else:
        continue
    for t, body in packets(b):
        if t != 11:
            continue
        try:
            args = {a.get('Name'): a.get('Value') for a in ET.fromstring(body.split(b'\0')[0]).iter('Argument')}
        except Exception:
            args = {}
        print('job', src, dst, ' '.join('%s=%s' % (k, args.get(k, '-')) for k in
                                       ('JobName', 'FeatureID', 'Force', 'NextName')))
)PY";

// tcpdump on the receiver's link, writing each packet as it comes (so that the file can be read
// while it runs).
class Capture {
 public:
  bool Start(const std::string& ns, const std::string& link, const std::string& path) {
    path_ = path;
    const std::string tcpdump = pmtest::FindTool("tcpdump");
    if (tcpdump.empty())
      return false;
    child_ = pmtest::ChildProcess::Start({pmtest::FindTool("ip"), "netns", "exec", ns, tcpdump,
                                          "-i", link, "--immediate-mode", "-U", "-n", "-s", "0",
                                          "-B", "16384", "-w", path_});
    std::string line;
    while (child_ && child_->ReadLine(&line, kWaitMs)) {
      if (line.find("listening on") != std::string::npos)
        return true;
    }
    return false;
  }
  void Stop() {
    if (child_) {
      kill(child_->pid(), SIGINT);
      child_->Wait(kWaitMs, &summary_);
      child_.reset();
    }
  }
  // The reader's lines for what was captured so far; false when python3 failed.
  bool Read(const std::string& python, std::vector<std::string>* lines, std::string* out) {
    pmtest::TempFile reader(kPcapReader);
    if (!reader.ok())
      return false;
    const int status = pmtest::RunProgram({python, reader.path(), path_}, out);
    *lines = SplitLines(*out);
    return status == 0;
  }
  ~Capture() { Stop(); }
  const std::string& summary() const { return summary_; }

 private:
  std::unique_ptr<pmtest::ChildProcess> child_;
  std::string path_;
  std::string summary_;
};

}  // namespace productroad

#endif  // TESTS_PRODUCT_PRODUCTROAD_H_
