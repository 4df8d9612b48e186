// The update drive: opening it, the chip-id check, the command sectors and the finish command,
// and the drive search ChkMscDevice.
//
// Threads: the drive calls run on the caller's thread (a worker, or the dialog's thread for the
// finishing commands) and block for as long as the drive takes. None shows a message: failures
// leave their text in m_message for the sequence's one message box.
#ifndef UPDATE_TOOL_FLASHER_MSCDRIVE_H_
#define UPDATE_TOOL_FLASHER_MSCDRIVE_H_

#include "update-tool/flasher/UpdateState.h"

// "\\\\.\\E:" opened read/write, shared read/write, OPEN_EXISTING into m_hDrive; true when valid.
bool OpenDrive(UpdateState* state, const char* path);
// Closes m_hDrive if open and resets it.
void CloseDrive(UpdateState* state);
// Nonzero only when the chip-id command succeeds and reads 0x000700B3; a failed command sets
// m_message, a wrong value returns 0 silently.
int GetChipId(UpdateState* state, HANDLE drive);
int SendFwUpdateStart(UpdateState* state, HANDLE drive);
int SendFwUpdateComplete(UpdateState* state, HANDLE drive);
// Sub-command 0x12; the request's result.
int SendUpdateFinish(UpdateState* state, HANDLE drive);

// The drive-search worker (argument: the UpdateState). Reports UPD_DRIVE_FOUND with the drive
// open in m_hDrive, or UPD_DRIVE_NOT_FOUND; reports nothing when it found m_hDrive open (it
// closes it: the Disconnect of a held drive). Rounds of the search wait on the clock seam, in
// slices (UpdWait): once the dialog is closing the search ends at its next slice or drive,
// reporting nothing.
unsigned ChkMscDevice(void* state);

constexpr int kSearchTries = 10;        // rounds of drive search, 1 s apart
constexpr int kSwitchRounds = 6;        // 10 s rounds waiting for the normal mode to end
constexpr DWORD kSwitchWaitMs = 10000;  // after each switch command
constexpr DWORD kSearchWaitMs = 1000;

#endif  // UPDATE_TOOL_FLASHER_MSCDRIVE_H_
