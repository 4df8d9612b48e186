#include "linux/RV1126/common/PairHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/logging.h"
#include "common/PMRootPath.h"

const char kPairHandlerGadgetPath[] = "/dev/hidg0";
const char kPairHandlerWifiSetPath[] = "/etc/network/wifi_set.conf";
const char kPairHandlerReceiverPath[] = "/etc/Brannock.conf";

namespace {

// The settings this handler gives every device it pairs.
const char kPairCommand[] = "StartPair";
const char kNetworkName[] = "viking";
const char kPassPhrase[] = "86079568";
const char kReceiverAddress[] = "192.168.137.1";
const char kSecurity[] = "WPA2";

// The host's echo arrives in pieces of at most this many bytes, as the gadget's reports carry.
const unsigned kEchoPiece = 8;

enum WaitResult { WAIT_READY, WAIT_TIMED_OUT, WAIT_INTERRUPTED, WAIT_FAILED };

// poll rather than select: a descriptor above FD_SETSIZE must not overrun a set.
WaitResult WaitFor(int fd, short events, unsigned seconds, unsigned microseconds) {
  const unsigned long long ms =
      static_cast<unsigned long long>(seconds) * 1000ULL + (microseconds + 999ULL) / 1000ULL;
  const int timeout =
      ms > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
  pollfd p = {fd, events, 0};
  const int n = poll(&p, 1, timeout);
  if (n == 0)
    return WAIT_TIMED_OUT;
  if (n < 0)
    return errno == EINTR ? WAIT_INTERRUPTED : WAIT_FAILED;
  // Not an open descriptor: a failed wait, as select reports it.
  if (p.revents & POLLNVAL)
    return WAIT_FAILED;
  // A hung-up or failed descriptor counts as ready: the read or write that follows reports it.
  return WAIT_READY;
}

bool WriteFile(const char* path, const std::string& content) {
  FILE* file = fopen(PMRootPath(path).c_str(), "we");
  if (!file)
    return false;
  const bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
  return fclose(file) == 0 && ok;
}

}  // namespace

PairHandler::PairHandler()
    : m_fd(0), m_isRunning(false), m_ExitEvent(false, false), wake_(true, false) {}

PairHandler::~PairHandler() {
  LOG(LS_INFO) << "PairHandler~~ m_fd = " << m_fd;
  if (m_isRunning)
    Stop();
  if (m_fd > 0)
    close(m_fd);
  LOG(LS_INFO) << "PairHandler~~ end !!!!!!!!!";
}

bool PairHandler::Start() {
  if (!m_isRunning) {
    m_isRunning = true;
    wake_.Reset();
    // A thread that could not be made would leave Stop waiting for an end that never comes.
    if (!talk_base::Thread::Start())
      m_isRunning = false;
    LOG(LS_INFO) << "PairHandler - start end";
  }
  return true;
}

void PairHandler::Stop() {
  LOG(LS_INFO) << "PairHandler -  stopping!!!";
  if (!m_isRunning)
    return;
  m_isRunning = false;
  wake_.Set();
  m_ExitEvent.Wait(-1);
  talk_base::Thread::Stop();
  LOG(LS_INFO) << "PairHandler -  stopped!!!";
}

void PairHandler::Run() {
  if (m_fd > 0)
    close(m_fd);  // opened by an earlier start
  m_fd = open(PMRootPath(kPairHandlerGadgetPath).c_str(), O_RDWR | O_CLOEXEC, 0666);
  if (m_fd < 0) {
    const int error = errno;
    perror("PairHandler");
    if (error == EACCES && geteuid() != 0) {
      LOG(LS_ERROR) << "virtual void PairHandler::Run()"
                    << ": "
                    << "You do not have access to " << kPairHandlerGadgetPath
                    << " Try running as root instead.";
    }
    m_ExitEvent.Set();
    return;
  }
  if (m_isRunning) {
    WriteSettings();
    // The settings never change while the thread runs: written once, then nothing to do
    // until Stop.
    wake_.Wait(-1);
  }
  m_ExitEvent.Set();
  LOG(LS_INFO) << "PairHandler::Run end!!";
}

void PairHandler::WriteSettings() {
  LOG(LS_INFO) << "PairHandler::StartPair:-" << kPairCommand << "-";
  LOG(LS_INFO) << "PairHandler::Run SSID : -" << kNetworkName << "-";
  LOG(LS_INFO) << "PairHandler::Run Password : -" << kPassPhrase << "-";
  LOG(LS_INFO) << "PairHandler::Run RX_IP : -" << kReceiverAddress << "-";

  // The log keeps the shell command lines the device's logs always showed; the files get the
  // bytes those commands wrote (the shell consumed the quotes, echo -e made each \n a line
  // break and added the last one).
  const std::string wifi_cmd = std::string("echo -e \"#!/bin/sh \\nCONNECT_SECURITY=\"") +
                               kSecurity + "\"\\nCONNECT_SSID=\"" + kNetworkName +
                               "\"\\nCONNECT_PASS=\"" + kPassPhrase + "\"\" > " +
                               kPairHandlerWifiSetPath;
  LOG(LS_INFO) << "WPA2 Cmd = --" << wifi_cmd << "--";
  const std::string wifi_set = std::string("#!/bin/sh \nCONNECT_SECURITY=") + kSecurity +
                               "\nCONNECT_SSID=" + kNetworkName + "\nCONNECT_PASS=" + kPassPhrase +
                               "\n";
  if (!WriteFile(kPairHandlerWifiSetPath, wifi_set))
    perror(kPairHandlerWifiSetPath);

  const std::string ip_cmd =
      std::string("echo -e ") + kReceiverAddress + " > " + kPairHandlerReceiverPath;
  LOG(LS_INFO) << "RX_IP Cmd = --" << ip_cmd << "--";
  if (!WriteFile(kPairHandlerReceiverPath, std::string(kReceiverAddress) + "\n"))
    perror(kPairHandlerReceiverPath);
}

int PairHandler::ReadDataToBuf(int fd,
                               void* buffer,
                               unsigned length,
                               unsigned seconds,
                               unsigned microseconds) {
  char* out = static_cast<char*>(buffer);
  switch (WaitFor(fd, POLLIN, seconds, microseconds)) {
    case WAIT_READY:
      break;
    case WAIT_INTERRUPTED:
      LOG(LS_INFO) << "ReadDataToBuf select() fail";
      return kPairReadInterrupted;
    case WAIT_FAILED:
      LOG(LS_INFO) << "ReadDataToBuf select() fail 2";
      return kPairReadWaitFailed;
    case WAIT_TIMED_OUT:
      return kPairReadTimedOut;
  }
  ssize_t n = read(fd, out, length);
  if (n < 0) {
    LOG(LS_INFO) << "ReadDataToBuf read count = " << n << " read_count = " << 0 << " Fail";
    return kPairReadFailed;
  }
  unsigned count = static_cast<unsigned>(n);
  int round = 0;
  while (count < length) {
    ++round;
    const WaitResult wait = WaitFor(fd, POLLIN, seconds, microseconds);
    if (wait == WAIT_INTERRUPTED) {
      LOG(LS_INFO) << "ReadDataToBuf select() fail loop:" << round;
      break;
    }
    if (wait == WAIT_FAILED) {
      LOG(LS_INFO) << "ReadDataToBuf select() fail 2 loop:" << round;
      break;
    }
    if (wait == WAIT_TIMED_OUT) {
      LOG(LS_INFO) << "ReadDataToBuf select() Timeout loop:" << round;
      break;
    }
    n = read(fd, out + count, length - count);
    if (n <= 0) {
      LOG(LS_INFO) << "ReadDataToBuf read count = " << n << " read_count = " << count
                   << " Fail loop:" << round;
      break;
    }
    count += static_cast<unsigned>(n);
  }
  // At most |length|, which the callers keep far below INT_MAX.
  return static_cast<int>(count);
}

int PairHandler::ReadDataString(int fd,
                                std::string& text,
                                unsigned seconds,
                                unsigned microseconds) {
  uint8_t size_field[4];
  const int got = ReadDataToBuf(fd, size_field, sizeof(size_field), seconds, microseconds);
  if (got < 0)
    return got;
  if (got != 4) {
    LOG(LS_INFO) << "ReadDataString  Read Size fail ret : " << got;
    return kPairBadSize;
  }
  const uint32_t size = (static_cast<uint32_t>(size_field[0]) << 24) |
                        (static_cast<uint32_t>(size_field[1]) << 16) |
                        (static_cast<uint32_t>(size_field[2]) << 8) | size_field[3];
  LOG(LS_INFO) << "ReadDataString  h_Data_Size : " << size;
  if (size == 0) {
    text.clear();
    return 0;
  }
  if (size > kPairBlockMaxText) {
    LOG(LS_ERROR) << "ReadDataString  h_Data_Size above " << kPairBlockMaxText << ", refused";
    return kPairBadText;
  }

  std::vector<char> data(size + 1, 0);
  const int read_size = ReadDataToBuf(fd, data.data(), size, seconds, microseconds);
  if (read_size != static_cast<int>(size)) {
    LOG(LS_INFO) << "ReadDataString  Read String fail ret : " << read_size;
    return kPairBadText;
  }
  text.assign(data.data());
  LOG(LS_INFO) << "ReadDataString  Read String size : " << size << " dataString:" << text
               << " size=" << text.size();

  // The echo goes back on the descriptor the block came from.
  unsigned written = 0;
  while (written < size) {
    const WaitResult wait = WaitFor(fd, POLLOUT, seconds, microseconds);
    if (wait == WAIT_INTERRUPTED)
      continue;
    if (wait != WAIT_READY) {
      // A host that takes nothing for a whole wait gets no more of the echo.
      LOG(LS_INFO) << "PairHandler write back fail ret :" << 0
                   << " write_total_count = " << written;
      break;
    }
    const unsigned piece = size - written < kEchoPiece ? size - written : kEchoPiece;
    const ssize_t n = write(fd, data.data() + written, piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    if (n <= 0) {
      LOG(LS_INFO) << "PairHandler write back fail ret :" << n
                   << " write_total_count = " << written;
      break;
    }
    written += static_cast<unsigned>(n);
  }
  return static_cast<int>(size);
}
