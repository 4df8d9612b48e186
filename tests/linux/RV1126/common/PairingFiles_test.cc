/*
 * Tests the pairing-files code: ReadPairingState reading the address, state and pass-phrase files
 * under a TempRoot together with the System V record segment, clear_pairing_file removing those
 * files, ParsePairingRecord splitting a record into fields, and PairShQuote escaping text for
 * double quotes. The fixture resets the shared pairing values before and after each test, and
 * StdoutCapture catches what is printed. Every test that reads the record segment runs in an IPC
 * namespace of its own through PM_IN_IPC_NAMESPACE. Children forked inside it stand for the
 * process a record names, so they can be signalled and reaped. File calls are routed through
 * PMSetPairingFileCalls to recording functions that keep each remove and sync in order, with paths
 * given relative to the root.
 */
#include "linux/RV1126/common/PairingFiles.h"

#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "linux/RV1126/common/PairingState.h"
#include "tests/linux/RV1126/common/PairTestSupport.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempRoot.h"

namespace pairing_files_test {

// It has no lock, so Count is meant for after the logging calls have returned. Overlapping matches
// are counted, as in LogWatch.
class LogCapture {
 public:
  LogCapture() { talk_base::LogMessage::AddLogToStream(&out_, talk_base::LS_INFO); }
  ~LogCapture() { talk_base::LogMessage::RemoveLogToStream(&out_); }
  int Count(const std::string& text) const {
    const std::string all = out_.str();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
      ++n;
    return n;
  }

 private:
  std::ostringstream out_;
};

class PairingFilesTest : public testing::Test {
 protected:
  void SetUp() override { pairtest::ResetPairingValues(); }
  void TearDown() override {
    // Passing nullptr restores the real file calls, so no later test reaches the recording
    // functions, which push into g_file_calls.
    PMSetPairingFileCalls(nullptr);
    pairtest::ResetPairingValues();
  }
  std::string Under(const std::string& path) const { return root_.root() + path; }
  bool Exists(const std::string& path) const { return access(Under(path).c_str(), F_OK) == 0; }

  pmtest::TempRoot root_;
};

// A child that waits for a signal; the test owns and reaps it.
pid_t StartSleeper() {
  // The child returns to pause after any handled signal, so only a signal that ends it stops the
  // loop. If fork fails, -1 is returned and the callers' ASSERT_GT fails.
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;)
      pause();
  }
  return pid;
}

// Reaps |pid| once it has ended within |ms|, else kills it with SIGKILL and reaps it: the signal
// that ended it.
int EndOf(pid_t pid, int ms) {
  // A pidfd becomes readable when the process ends, which lets poll wait with a timeout. With ms 0
  // it checks once. For example, a sleeper still alive is killed here and SIGKILL is returned,
  // while one already ended by SIGTERM returns SIGTERM.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd ended = {fd, POLLIN, 0};
    if (poll(&ended, 1, ms) != 1)
      kill(pid, SIGKILL);
    close(fd);
  } else {
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Writes the record segment with |text| (at most its 128 bytes; no terminator is added).
void PutRecord(const std::string& text) {
  // Creates the segment, or opens it if it exists. A new segment starts zero-filled, so shorter
  // text is followed by zeros.
  const int id = shmget(kPairingRecordKey, kPairingRecordSize, IPC_CREAT | 0666);
  ASSERT_GE(id, 0);
  void* at = shmat(id, nullptr, 0);
  ASSERT_NE(reinterpret_cast<void*>(-1), at);
  memcpy(at, text.data(), std::min(text.size(), kPairingRecordSize));
  shmdt(at);
}

// What `ipcs -m` lists in the calling thread's IPC namespace.
std::string Ipcs() {
  // An empty path means ipcs was not found, and that fails the test.
  const std::string ipcs = pmtest::FindTool("ipcs");
  std::string out;
  EXPECT_FALSE(ipcs.empty());
  pmtest::RunProgram({ipcs, "-m"}, &out);
  return out;
}

const char kRecordKeyInIpcs[] = "0x0000270f";  // 9999

// Before each case the blink state is 2 and the pass-phrase file is absent unless given. The
// expected blink is 6 for a pass phrase of 8 characters, 7 for a shorter, empty or missing
// password line, 5 with no state file, and 2 with no pass-phrase file. A 70-byte name is kept as
// its first 63 bytes, and a host name in the address file leaves the address empty.
TEST_F(PairingFilesTest, ReadPairingStateFromTheFilesTable) {
  const std::string name70(70, 'n');
  const struct {
    const char* what;
    const char* ip;     // null: no file
    std::string state;  // "-": no file
    const char* txt;    // null: no file
    const char* want_ip;
    int want_state;
    std::string want_name;
    int want_blink;  // the blink state was 2 before
  } cases[] = {
      {"paired, long pass phrase", "192.168.1.20\n", "1 RX-12\n",
       "device_name=\"RX-12\"\nssid=\"home\"\npassword=\"12345678\"\nip_address=192.168.1.20\n",
       "192.168.1.20", 1, "RX-12", 6},
      {"address without line feed", "10.0.0.7", "1 RX-12\n", "password=\"1234567\"\n", "10.0.0.7",
       1, "RX-12", 7},
      {"host name for an address", "receiver.local\n", "1 RX-12\n", "password=\"\"\n", "", 1,
       "RX-12", 7},
      {"no address file", nullptr, "1 RX-12\n", "ssid=\"home\"\n", "", 1, "RX-12", 7},
      {"no state file", "192.168.1.20\n", "-", "password=\"12345678\"\n", "192.168.1.20", 0, "", 5},
      {"empty name", "192.168.1.20\n", "1 \n", "password=\"12345678\"\n", "192.168.1.20", 1, "", 6},
      {"state alone", nullptr, "1 ", nullptr, "", 1, "", 2},
      {"70-byte name", nullptr, "1 " + name70 + "\n", nullptr, "", 1, name70.substr(0, 63), 2},
      {"state 0", nullptr, "0 RX-9\n", nullptr, "", 0, "RX-9", 2},
      {"no pass-phrase file", nullptr, "1 RX-12\n", nullptr, "", 1, "RX-12", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pairtest::ResetPairingValues();
    ucLED_Blink_State = 2;
    // /userdata is emptied and then made again, so the only files missing are the ones the case
    // leaves out.
    std::filesystem::remove_all(Under("/userdata"));
    ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
    if (c.ip) {
      ASSERT_TRUE(root_.Write(kPairIpPath, c.ip));
    }
    if (c.state != "-") {
      ASSERT_TRUE(root_.Write(kPairStatePath, c.state));
    }
    if (c.txt) {
      ASSERT_TRUE(root_.Write(kPairTxtPath, c.txt));
    }
    pairtest::StdoutCapture out;
    // Even with no segment, the call runs in a fresh namespace so a segment elsewhere on the
    // machine cannot be read. With none present, both ramfs_pairing_state and temp_pid print as 0.
    PM_IN_IPC_NAMESPACE(ReadPairingState());
    const std::string printed = out.Take();
    EXPECT_EQ(c.want_ip, pairtest::IpText());
    EXPECT_EQ(c.want_state, Pairing_State.load());
    EXPECT_EQ(c.want_name, pairtest::NameText());
    EXPECT_EQ(c.want_blink, ucLED_Blink_State.load());
    EXPECT_EQ(0, ramfs_pairing_state.load());
    EXPECT_NE(std::string::npos,
              printed.find("ReadPairingState: ramfs_pairing_state = 0, temp_pid = 0 \r\n"));
    if (!c.ip) {
      EXPECT_NE(std::string::npos, printed.find("can't open file /userdata/pair.ip \r\n"));
    }
    if (c.state == "-") {
      EXPECT_NE(std::string::npos, printed.find("can't open file /userdata/pair.state \r\n"));
    } else if (!c.txt) {
      EXPECT_NE(std::string::npos, printed.find("can't open file /userdata/pair.txt \r\n"));
    }
  }
  // The name is printed as read, line feed included.
  pairtest::ResetPairingValues();
  ASSERT_TRUE(root_.Write(kPairIpPath, "192.168.1.20\n"));
  ASSERT_TRUE(root_.Write(kPairStatePath, "1 RX-12\n"));
  pairtest::StdoutCapture out;
  PM_IN_IPC_NAMESPACE(ReadPairingState());
  EXPECT_NE(std::string::npos,
            out.Take().find("Pairing_State = 1, sRX_Name = RX-12\n, sRX_IP = 192.168.1.20\r\n"));
}

// The record names the sleeper as its process, and its second field is 1. The test expects SIGTERM
// to reach the sleeper, ramfs_pairing_state to become 1, and the segment to be gone, so shmget
// without IPC_CREAT fails.
TEST_F(PairingFilesTest, RecordOfRootSignalsItsProcessAsksForPairingAndIsRemoved) {
  PM_IN_IPC_NAMESPACE({
    const pid_t sleeper = StartSleeper();
    ASSERT_GT(sleeper, 0);
    PutRecord("0 1 x " + std::to_string(sleeper) + std::string(1, '\0'));
    EXPECT_NE(std::string::npos, Ipcs().find(kRecordKeyInIpcs));
    pairtest::StdoutCapture out;
    ReadPairingState();
    const std::string printed = out.Take();
    EXPECT_EQ(SIGTERM, EndOf(sleeper, 10000));
    EXPECT_EQ(1, ramfs_pairing_state.load());
    EXPECT_NE(std::string::npos,
              printed.find("ReadPairingState: ramfs_pairing_state = 1, temp_pid = " +
                           std::to_string(sleeper) + " \r\n"));
    EXPECT_EQ(std::string::npos, Ipcs().find(kRecordKeyInIpcs));
    EXPECT_LT(shmget(kPairingRecordKey, 0, 0), 0);
  });
}

// For each case the second word becomes the state only when the words before it fit. Either way
// the segment is removed afterwards.
TEST_F(PairingFilesTest, RecordsAreReadWithinTheSegment) {
  const struct {
    const char* what;
    std::string text;  // the segment's 128 bytes (zero-filled after it)
    int want_state;
  } cases[] = {
      // No terminator anywhere: the process id runs to the segment's end and overflows.
      {"no terminator", "ab 1 cd " + std::string(120, '7'), 1},
      {"first word too long", std::string(100, 'w') + " 1 x 1", 0},
      {"second word too long", "0 1 " + std::string(100, 'w') + " 1", 1},
      {"empty segment", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pairtest::ResetPairingValues();
    PM_IN_IPC_NAMESPACE({
      PutRecord(c.text);
      pairtest::StdoutCapture out;
      ReadPairingState();
      EXPECT_NE(std::string::npos,
                out.Take().find("ReadPairingState: ramfs_pairing_state = " +
                                std::to_string(c.want_state) + ", temp_pid = 0 \r\n"));
      EXPECT_EQ(c.want_state, ramfs_pairing_state.load());
      EXPECT_EQ(std::string::npos, Ipcs().find(kRecordKeyInIpcs));
    });
  }
}

// The segment is made by a forked child that switches to uid and gid 65534; its exit codes 2 and 3
// tell which step failed. A record made that way must change nothing and still be removed. The
// sleeper is then found alive and is killed by EndOf.
TEST_F(PairingFilesTest, RecordOfAnotherUserIsIgnoredAndRemoved) {
  PM_IN_IPC_NAMESPACE({
    const pid_t sleeper = StartSleeper();
    ASSERT_GT(sleeper, 0);
    const std::string text = "0 1 x " + std::to_string(sleeper);
    const pid_t writer = fork();
    if (writer == 0) {
      // Another local user makes the segment and names the sleeper in it.
      if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(2);
      const int id = shmget(kPairingRecordKey, kPairingRecordSize, IPC_CREAT | 0666);
      void* at = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (at == reinterpret_cast<void*>(-1))
        _exit(3);
      // The copy includes the terminator (size + 1).
      memcpy(at, text.c_str(), text.size() + 1);
      shmdt(at);
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pairtest::StdoutCapture out;
    ReadPairingState();
    const std::string printed = out.Take();
    EXPECT_NE(std::string::npos,
              printed.find("ReadPairingState: ramfs_pairing_state = 0, temp_pid = 0 \r\n"));
    EXPECT_EQ(0, ramfs_pairing_state.load());
    EXPECT_EQ(std::string::npos, Ipcs().find(kRecordKeyInIpcs));
    // SIGTERM, had it been sent, would have ended the sleeper before this SIGKILL.
    EXPECT_EQ(SIGKILL, EndOf(sleeper, 0));
  });
}

// state and pid start at -5, so a field the parser does not set stays -5. Words may be separated
// by any whitespace. When the second word is not a number ("0 x 1 2"), neither field is set. An
// over-long first word also sets nothing, while an over-long third word or a pid that overflows
// leaves only the pid unset. The embedded NUL ends the record even though the size passed is 10.
TEST(ParsePairingRecord, FieldsTable) {
  const std::string w200(200, 'w');
  const struct {
    std::string text;
    int want_state;
    int want_pid;
  } cases[] = {
      {"0 1 x 345", 1, 345},
      {"  a\t0\nb  77  ", 0, 77},
      {"0 1 x", 1, -5},
      {"0 1", 1, -5},
      {"0 x 1 2", -5, -5},
      {w200 + " 1 x 345", -5, -5},
      {"0 1 " + w200 + " 345", 1, -5},
      {"0 1 x 99999999999", 1, -5},
      {"0 -1 x -1", -1, -1},
      {std::string("0 1\0 x 345", 10), 1, -5},
      {"", -5, -5},
  };
  for (const auto& c : cases) {
    PairingRecord record;
    record.state = -5;
    record.pid = -5;
    ParsePairingRecord(c.text.data(), c.text.size(), &record);
    EXPECT_EQ(c.want_state, record.state) << c.text;
    EXPECT_EQ(c.want_pid, record.pid) << c.text;
  }
}

// The calls of the pairing files, in order, as "remove <device path>" and "sync".
std::vector<std::string>* g_file_calls = nullptr;
// This prefix is cut from each recorded path, so the list shows device paths such as
// /userdata/pair.sh.
std::string g_root_prefix;

// No "open" entry appears in the expected lists, so clear_pairing_file is expected to open none of
// the files.
FILE* RecordOpen(const char* path, const char* mode) {
  g_file_calls->push_back("open " + std::string(path).substr(g_root_prefix.size()) + " " + mode);
  return fopen(path, mode);
}
int RecordRemove(const char* path) {
  g_file_calls->push_back("remove " + std::string(path).substr(g_root_prefix.size()));
  // unlink really removes the file. RecordSync below only records the call.
  return unlink(path);
}
void RecordSync() {
  g_file_calls->push_back("sync");
}
const PairingFileCalls kRecordingCalls = {RecordOpen, RecordRemove, RecordSync};

// With no files and bPairedDataIsCleared still false, nothing is called or changed. With all four
// files present, each removal is followed by a sync, in the order pair.sh, pair.state, pair.ip,
// pair.txt. Blink becomes 3, the state becomes 0, the flag is set, and sRX_Name and sRX_IP are
// kept. The third call finds no files either, but the flag is now set, so blink, state and the log
// message change again.
TEST_F(PairingFilesTest, ClearPairingFileRemovesEachFileWithASyncAndMarksTheErase) {
  std::vector<std::string> calls;
  g_file_calls = &calls;
  g_root_prefix = root_.root();
  PMSetPairingFileCalls(&kRecordingCalls);
  LogCapture log;

  // Nothing to erase in a run that erased nothing: no mark.
  ucLED_Blink_State = 5;
  Pairing_State = 1;
  clear_pairing_file();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(5, ucLED_Blink_State.load());
  EXPECT_EQ(1, Pairing_State.load());
  EXPECT_EQ(0, log.Count("Pairing data are cleared!"));

  for (const char* path : {kPairTxtPath, kPairIpPath, kPairStatePath, kPairShPath})
    ASSERT_TRUE(root_.Write(path, "x\n"));
  {
    std::lock_guard<std::mutex> lock(PairingTextLock());
    strcpy(sRX_Name, "RX-12");
    strcpy(sRX_IP, "192.168.1.20");
  }
  clear_pairing_file();
  const std::vector<std::string> want = {
      "remove /userdata/pair.sh", "sync", "remove /userdata/pair.state", "sync",
      "remove /userdata/pair.ip", "sync", "remove /userdata/pair.txt",   "sync",
  };
  EXPECT_EQ(want, calls);
  for (const char* path : {kPairShPath, kPairStatePath, kPairIpPath, kPairTxtPath})
    EXPECT_FALSE(Exists(path)) << path;
  EXPECT_TRUE(bPairedDataIsCleared.load());
  EXPECT_EQ(3, ucLED_Blink_State.load());
  EXPECT_EQ(0, Pairing_State.load());
  EXPECT_EQ(1, log.Count("Pairing data are cleared!"));
  EXPECT_EQ("RX-12", pairtest::NameText());
  EXPECT_EQ("192.168.1.20", pairtest::IpText());

  // Again in the same run: nothing left to remove, the erase is still shown.
  calls.clear();
  ucLED_Blink_State = 0;
  Pairing_State = 1;
  clear_pairing_file();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(3, ucLED_Blink_State.load());
  EXPECT_EQ(0, Pairing_State.load());
  EXPECT_EQ(2, log.Count("Pairing data are cleared!"));
  // Cleared so that nothing keeps a pointer to the local vector once the test ends.
  g_file_calls = nullptr;
}

// The value inside double quotes, run by sh, gives back exactly the value.
TEST(PairShQuote, ShellReadsBackTheValue) {
  const std::string sh = pmtest::FindTool("sh");
  ASSERT_FALSE(sh.empty());
  const char* values[] = {
      "plain",      "two words",       "quote\"inside",  "back\\slash",
      "trailing\\", "$(touch marker)", "`touch marker`", "$HOME ${HOME}",
      "'single'",   "!bang",           "*glob?",         "tab\there",
      "",
  };
  for (const char* value : values) {
    std::string out;
    const std::string script = "printf '%s' \"" + PairShQuote(value) + "\"";
    EXPECT_EQ(0, pmtest::RunProgram({sh, "-c", script}, &out)) << value;
    EXPECT_EQ(value, out);
  }
  EXPECT_EQ("a\\\"b\\\\c\\$d\\`e", PairShQuote("a\"b\\c$d`e"));
}

}  // namespace pairing_files_test
