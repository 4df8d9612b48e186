/*
 * Records a test's traffic with tcpdump inside a network namespace and summarizes it with an
 * embedded Python reader. Start launches tcpdump and waits for it to report that it is listening.
 * Read stops the capture so the file is complete, writes the reader to a temporary file and runs
 * it on the pcap with the two TCP ports to classify. The reader walks the IPv4 frames and gathers
 * up to 4096 bytes of what each TCP connection first carried, treating each SYN as a new
 * connection even on reused ports. It prints one line per matching UDP message or connection.
 */
#include "tests/support/e2e/EndToEndCapture.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace e2etest {

namespace {

// Reads the pcap back and prints the lines of EndToEndCapture.h's comment.
const char kCaptureReader[] = R"PY(
import socket, struct, sys
import xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
reception, creator = int(sys.argv[2]), int(sys.argv[3])
magic = struct.unpack_from('<I', data, 0)[0]
endian = '<' if magic in (0xa1b2c3d4, 0xa1b23c4d) else '>'
linktype = struct.unpack_from(endian + 'I', data, 20)[0]
assert linktype == 1, 'not ethernet'
off = 24
current = {}  # (src, sport, dst, dport) -> index of its latest connection
order = []  # the connection of each index
first = []  # the first bytes each connection carried one way
while off + 16 <= len(data):
    _, _, incl, _ = struct.unpack_from(endian + 'IIII', data, off)
    frame = data[off + 16:off + 16 + incl]
    off += 16 + incl
    if len(frame) < 34 or struct.unpack_from('>H', frame, 12)[0] != 0x0800:
        continue
    ip = frame[14:]
    ihl = (ip[0] & 15) * 4
    total = struct.unpack_from('>H', ip, 2)[0]
    proto = ip[9]
    src, dst = socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20])
    seg = ip[ihl:total]
    if proto == 17:
        sport, dport, length = struct.unpack_from('>HHH', seg, 0)
        payload = seg[8:length]
        if dport == 6618:
            print('query', src, len(payload))
        elif dport == 6619:
            print('answer', src, dst, len(payload), struct.unpack_from('>H', payload, 0)[0])
    elif proto == 6:
        sport, dport = struct.unpack_from('>HH', seg, 0)
        doff = (seg[12] >> 4) * 4
        payload = seg[doff:]
        conn = (src, sport, dst, dport)
        if seg[13] & 2:  # SYN: a new connection, whatever an earlier one on these ports did
            current[conn] = len(order)
            order.append(conn)
            first.append(b'')
        if not payload or conn not in current:
            continue
        i = current[conn]
        if len(first[i]) < 4096:
            first[i] += payload
for i, conn in enumerate(order):
    src, sport, dst, dport = conn
    b = first[i]
    if len(b) < 6:
        continue
    kind, major, minor, length = struct.unpack_from('>HBBH', b, 0)
    if dport == reception:
        body = b[6:6 + length]
        try:
            root = ET.fromstring(body)
            child = root[0]
            p = child.find('Payload')
            print('auth', src, kind, '%d.%d' % (major, minor), length, root.tag + '/' + child.tag,
                  p.get('UserName'), p.get('Password'), p.get('RequestFeature'))
        except Exception as e:
            print('auth', src, kind, '%d.%d' % (major, minor), length, 'unreadable', '-', '-', '-')
    elif dport == creator and len(b) >= 18:
        token, stype, reason = struct.unpack_from('<III', b, 6)
        print('create', src, kind, '%d.%d' % (major, minor), length, token, stype, reason)
    elif sport == creator and len(b) >= 10:
        print('reply', dst, kind, '%d.%d' % (major, minor), length, struct.unpack_from('>H', b, 6)[0])
)PY";

}  // namespace

bool Capture::Start(pmtest::NetNamespace* ns, const std::string& link) {
  const std::string tcpdump = pmtest::FindTool("tcpdump");
  // Without tcpdump the capture cannot start and path_ stays empty, so the destructor leaves the
  // file system alone.
  if (tcpdump.empty())
    return false;
  // The process id keeps concurrent test processes from sharing one file.
  path_ = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/pm_e2e_" +
          std::to_string(getpid()) + ".pcap";
  // A small snap length keeps many frames in the capture ring (a whole-frame one holds only a
  // few, and a loaded machine then drops packets); 2048 bytes hold every message checked here.
  child_ = ns->Spawn({tcpdump, "-i", link, "--immediate-mode", "-U", "-n", "-s", "2048", "-B",
                      "8192", "-w", path_});
  std::string line;
  // Each line must arrive within kWaitMs. If output stops or the child ends before "listening on"
  // appears, Start fails.
  while (child_ && child_->ReadLine(&line, kWaitMs)) {
    if (line.find("listening on") != std::string::npos)
      return true;
  }
  return false;
}

void Capture::Stop() {
  if (child_) {
    // SIGINT lets tcpdump finish writing its file and exit. The reset below makes a second Stop do
    // nothing.
    kill(child_->pid(), SIGINT);
    child_->Wait(kWaitMs, &summary_);
    child_.reset();
  }
}

int Capture::Read(const std::string& python, int receptionPort, int creatorPort, std::string* out) {
  Stop();
  pmtest::TempFile reader(kCaptureReader);
  // Returns -1 when the reader script could not be written; otherwise, RunProgram's result.
  if (!reader.ok())
    return -1;
  return pmtest::RunProgram(
      {python, reader.path(), path_, std::to_string(receptionPort), std::to_string(creatorPort)},
      out);
}

Capture::~Capture() {
  Stop();
  if (path_.empty())
    return;
  // A failed test keeps the capture and prints its path for inspection.
  if (::testing::Test::HasFailure())
    printf("capture kept: %s\n", path_.c_str());
  else
    unlink(path_.c_str());
}

}  // namespace e2etest
