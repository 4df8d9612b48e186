// The stored pairing: the four files under /userdata that the pairing mode writes and the
// start-up reads, the shared-memory record through which another program of the device asks for
// pairing mode, and the erasing of the pairing. The process-wide values they fill are those of
// PairingState.h.
#ifndef LINUX_RV1126_COMMON_PAIRINGFILES_H_
#define LINUX_RV1126_COMMON_PAIRINGFILES_H_

#include <stddef.h>
#include <stdio.h>

#include <string>

// Device paths (under the root prefix). pair.sh is run by the device's start scripts with the
// shell and never read here.
extern const char kPairShPath[];     // "/userdata/pair.sh"
extern const char kPairStatePath[];  // "/userdata/pair.state"
extern const char kPairIpPath[];     // "/userdata/pair.ip"
extern const char kPairTxtPath[];    // "/userdata/pair.txt"

// The System V shared-memory segment of the pairing record: NUL-terminated text
// "<word> <state> <word> <pid>", words of at most 15 characters.
const int kPairingRecordKey = 9999;
const size_t kPairingRecordSize = 128;

// The pairing record's fields.
struct PairingRecord {
  int state = 0;  // 1 asks for pairing mode at once
  int pid = 0;    // a process that wants SIGTERM once the record is read
};
// Any thread; never blocks. Parses |size| bytes of a record as text ending at the first NUL or
// at |size|, whichever comes first; fields that do not parse keep their values in |record|.
void ParsePairingRecord(const char* bytes, size_t size, PairingRecord* record);

// Start-up thread, once, before the threads that read the values exist. Reads the shared-memory
// record and removes it (sending its process SIGTERM only when root created the segment), then
// the pairing files: fills sRX_IP, sRX_Name, Pairing_State and ramfs_pairing_state and sets the
// blink state to 5 (not paired), 6 (pass phrase of 8 or more characters) or 7 (shorter). Blocks
// on the file system only; every failure is printed and leaves the defaults.
void ReadPairingState();
// The two halves of ReadPairingState, in its order: the shared-memory record (read, removed, its
// process signalled), then the files.
void ReadPairingRecord();
void ReadPairingFiles();

// Long-press thread. Deletes the pairing files that exist, each followed by a sync; once any was
// deleted in this run, logs it, sets the blink state to 3 and Pairing_State to 0. sRX_Name and
// sRX_IP stay as they are.
void clear_pairing_file();

// |text| made safe between double quotes for the shell: a backslash before each '"', '\\', '$'
// and '`', every other byte as it is.
std::string PairShQuote(const std::string& text);

// The file calls of the pairing files, so that tests see their order and can make one fail.
struct PairingFileCalls {
  FILE* (*open)(const char* path, const char* mode);  // path already under the root prefix
  int (*remove)(const char* path);
  void (*sync)();
};
// The table in use. Any thread.
const PairingFileCalls& PMPairingFileCalls();
// Test set-up, while no pairing code runs: installs |calls| (not owned), or the system's again
// with null.
void PMSetPairingFileCalls(const PairingFileCalls* calls);

#endif  // LINUX_RV1126_COMMON_PAIRINGFILES_H_
