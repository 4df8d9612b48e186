/*
 * Reads and erases the stored pairing. ReadPairingState first takes the System V shared-memory
 * record: it copies and detaches it, parses it only when the creator's uid is 0, removes the
 * segment and may send SIGTERM to the record's pid. It then reads pair.ip into sRX_IP, pair.state
 * into Pairing_State and sRX_Name, and pair.txt for the pass-phrase length that picks the blink
 * state. Every pairing-file open and removal goes through the PairingFileCalls table, which an
 * atomic pointer holds and which defaults to the system calls.
 */
#include "linux/RV1126/common/PairingFiles.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

#include "base/logging.h"
#include "common/PMRootPath.h"
#include "linux/RV1126/common/AppUtils.h"
#include "linux/RV1126/common/PairingState.h"

const char kPairShPath[] = "/userdata/pair.sh";
const char kPairStatePath[] = "/userdata/pair.state";
const char kPairIpPath[] = "/userdata/pair.ip";
const char kPairTxtPath[] = "/userdata/pair.txt";

namespace {

FILE* SystemOpen(const char* path, const char* mode) {
  return fopen(path, mode);
}
int SystemRemove(const char* path) {
  return unlink(path);
}
void SystemSync() {
  sync();
}

const PairingFileCalls kSystemCalls = {SystemOpen, SystemRemove, SystemSync};
// Atomic, so a table installed by PMSetPairingFileCalls is read as a whole pointer from any
// thread.
std::atomic<const PairingFileCalls*> g_calls{&kSystemCalls};

// The longest word of the record; longer ones end the parse.
const size_t kRecordWordMax = 15;

// A whole token of an optional sign and decimal digits that fits an int.
bool TokenToInt(const std::string& token, int* out) {
  // Callers pass only non-empty tokens, since the tokenizer emits a token only when it spans at
  // least one byte.
  size_t i = (token[0] == '-' || token[0] == '+') ? 1 : 0;
  // At most 12 characters (a sign and 11 digits) cannot overflow the long long, so the int range
  // is checked afterwards; for example, "+2147483648" is rejected at the range check.
  if (i == token.size() || token.size() > 12)
    return false;
  long long value = 0;
  for (; i < token.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(token[i])))
      return false;
    value = value * 10 + (token[i] - '0');
  }
  if (token[0] == '-')
    value = -value;
  if (value < INT_MIN || value > INT_MAX)
    return false;
  *out = static_cast<int>(value);
  return true;
}

FILE* OpenDevice(const char* path, const char* mode) {
  return PMPairingFileCalls().open(PMRootPath(path).c_str(), mode);
}

void PrintCantOpen(const char* path) {
  printf("can't open file %s \r\n", path);
  fflush(stdout);
}

void PrintSystemError(const char* what) {
  printf("%s%s\n", what, strerror(errno));
  fflush(stdout);
}

}  // namespace

void ReadPairingRecord() {
  // Created only to be read and removed at once: nobody else needs to write it meanwhile.
  const int id = shmget(kPairingRecordKey, kPairingRecordSize, IPC_CREAT | 0600);
  if (id < 0) {
    PrintSystemError("ReadPairingState shmget failed: ");
    return;
  }
  void* mapped = shmat(id, nullptr, SHM_RDONLY);
  if (mapped == reinterpret_cast<void*>(-1)) {
    PrintSystemError("ReadPairingState shmat failed: ");
    return;
  }
  char text[kPairingRecordSize];
  // All 128 bytes are copied before detaching; the parse stops at the first NUL or at 128 bytes,
  // so no terminator is added.
  memcpy(text, mapped, sizeof(text));
  shmdt(mapped);

  // The device's writer runs as root; a segment another user made could name any process.
  shmid_ds info;
  // Only a segment whose creator's uid is 0 is parsed; otherwise the record keeps the values it
  // starts with.
  const bool trusted = shmctl(id, IPC_STAT, &info) == 0 && info.shm_perm.cuid == 0;
  PairingRecord record;
  // Starts from the current value, so an ignored or unparsable record leaves ramfs_pairing_state
  // unchanged.
  record.state = ramfs_pairing_state.load();
  if (trusted) {
    ParsePairingRecord(text, sizeof(text), &record);
  } else {
    printf("%s: record not created by root, ignored \r\n", "ReadPairingState");
  }
  ramfs_pairing_state = record.state;
  printf("%s: ramfs_pairing_state = %d, temp_pid = %d \r\n", "ReadPairingState", record.state,
         record.pid);
  fflush(stdout);
  if (shmctl(id, IPC_RMID, nullptr) != 0)
    PrintSystemError("ReadPairingState shmctl failed: ");
  // Excludes 0 and negative values, which kill would treat as process groups, and 1, the init
  // process.
  if (record.pid > 1)
    kill(record.pid, SIGTERM);
}

namespace {

void ReadPairIp() {
  std::lock_guard<std::mutex> lock(PairingTextLock());
  // Emptied first, so a missing file, an empty file or text that fails the check all leave it
  // empty.
  sRX_IP[0] = '\0';
  FILE* file = OpenDevice(kPairIpPath, "re");
  if (!file) {
    PrintCantOpen(kPairIpPath);
    return;
  }
  if (!fgets(sRX_IP, sizeof(sRX_IP), file))
    sRX_IP[0] = '\0';
  fclose(file);
  const size_t length = strlen(sRX_IP);
  if (length > 0 && !isdigit(static_cast<unsigned char>(sRX_IP[length - 1])))
    sRX_IP[length - 1] = '\0';
  if (!isValidIpAddress(sRX_IP))
    sRX_IP[0] = '\0';
}

// False when the file is missing: the device is not paired.
bool ReadPairState() {
  FILE* file = OpenDevice(kPairStatePath, "re");
  if (!file) {
    PrintCantOpen(kPairStatePath);
    ucLED_Blink_State = 5;
    return false;
  }
  // The first two bytes hold the state; for a file "1\nLiving\n", digits is "1\n", atoi gives 1,
  // and the name read below is "Living\n", whose line feed is stripped at the end.
  char digits[3] = {};
  const size_t got = fread(digits, 1, 2, file);
  digits[got] = '\0';
  Pairing_State = atoi(digits);
  std::lock_guard<std::mutex> lock(PairingTextLock());
  // The rest of the file, up to 63 bytes, is the name.
  const size_t length = fread(sRX_Name, 1, sizeof(sRX_Name) - 1, file);
  sRX_Name[length] = '\0';
  fclose(file);
  printf("Pairing_State = %d, sRX_Name = %s, sRX_IP = %s\r\n", Pairing_State.load(), sRX_Name,
         sRX_IP);
  fflush(stdout);
  const size_t name_length = strlen(sRX_Name);
  if (name_length > 0 && sRX_Name[name_length - 1] == '\n')
    sRX_Name[name_length - 1] = '\0';
  return true;
}

void ReadPairTxt() {
  FILE* file = OpenDevice(kPairTxtPath, "re");
  if (!file) {
    PrintCantOpen(kPairTxtPath);
    return;
  }
  // password="<pass phrase>" and its line feed: 12 bytes besides the pass phrase.
  long pass_phrase_length = 0;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  // getline grows the one buffer as needed, and that buffer is freed once after the loop.
  while ((length = getline(&line, &capacity, file)) >= 0) {
    if (strstr(line, "password")) {
      pass_phrase_length = static_cast<long>(length) - 12;
      break;
    }
  }
  free(line);
  fclose(file);
  ucLED_Blink_State = pass_phrase_length > 7 ? 6 : 7;
}

}  // namespace

void ParsePairingRecord(const char* bytes, size_t size, PairingRecord* record) {
  // With null bytes there is no text, so no token is made and the record keeps its values.
  const size_t end = bytes ? strnlen(bytes, size) : 0;
  std::vector<std::string> tokens;
  size_t i = 0;
  // Only the first four tokens are kept; the words' contents are never compared, only their
  // lengths.
  while (i < end && tokens.size() < 4) {
    while (i < end && isspace(static_cast<unsigned char>(bytes[i])))
      ++i;
    const size_t start = i;
    while (i < end && !isspace(static_cast<unsigned char>(bytes[i])))
      ++i;
    if (i > start)
      tokens.emplace_back(bytes + start, i - start);
  }
  int value = 0;
  if (tokens.size() < 2 || tokens[0].size() > kRecordWordMax || !TokenToInt(tokens[1], &value))
    return;
  // The state is kept even when the pid fields are missing; "pair 1 pid 345" sets state 1 and pid
  // 345, while "pair 1" sets state 1 only.
  record->state = value;
  if (tokens.size() < 4 || tokens[2].size() > kRecordWordMax || !TokenToInt(tokens[3], &value))
    return;
  record->pid = value;
}

void ReadPairingFiles() {
  ReadPairIp();
  // Without pair.state, pair.txt is not read, so the blink state stays 5.
  if (!ReadPairState())
    return;
  ReadPairTxt();
}

void ReadPairingState() {
  ReadPairingRecord();
  ReadPairingFiles();
}

void clear_pairing_file() {
  const PairingFileCalls& calls = PMPairingFileCalls();
  for (const char* path : {kPairShPath, kPairStatePath, kPairIpPath, kPairTxtPath}) {
    const std::string full = PMRootPath(path);
    if (access(full.c_str(), F_OK) != 0)
      continue;
    if (calls.remove(full.c_str()) == 0)
      bPairedDataIsCleared = true;
    // Syncs after each existing file, whether or not its removal succeeded.
    calls.sync();
  }
  // The flag is never reset here, so a later call that removes nothing still logs this and resets
  // the states.
  if (bPairedDataIsCleared) {
    LOG(LS_INFO) << "Pairing data are cleared!";
    ucLED_Blink_State = 3;
    Pairing_State = 0;
  }
}

std::string PairShQuote(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`')
      quoted += '\\';
    quoted += c;
  }
  return quoted;
}

const PairingFileCalls& PMPairingFileCalls() {
  return *g_calls.load();
}

void PMSetPairingFileCalls(const PairingFileCalls* calls) {
  // Null restores the system table.
  g_calls = calls ? calls : &kSystemCalls;
}
