// The update sequence: the dialog's Connect and Fw Update handlers, the handler of the update
// message WM_APP+1 and the finishing routine. The dialog calls them from its own handlers with
// its UpdateState; all run on the dialog's thread, start one worker per step through the thread
// seam and show at most one message box per outcome (workers never show one).
//
// Library pm_flasher, the update sequence and its workers. Beside these handlers: the state they
// share (UpdateState.h), the LT7911D bridge chip's registers and the flash rewrite that carries its
// HDCP key across the erase (Lt7911d.h), the microcontroller over the update drive's vendor I2C
// (Mcu.h), the update drive: its search (once it has switched the transmitter to update mode it
// asks no drive that was there before the switch), the chip-id check and the command sectors
// (MscDrive.h), SCSI pass-through with the vendor commands 0xEE and 0xEF (ScsiPassThrough.h), and
// the boot and root-file-system images written in 64 KiB chunks and read back (FwImage.h).
#ifndef UPDATE_TOOL_FLASHER_UPDATESEQUENCE_H_
#define UPDATE_TOOL_FLASHER_UPDATESEQUENCE_H_

#include "update-tool/flasher/UpdateState.h"

void OnConnect(UpdateState* state);                       // BN_CLICKED 1051
void OnFwUpdate(UpdateState* state);                      // BN_CLICKED 1097
void OnUpdateMessage(UpdateState* state, uint32_t code);  // WM_APP+1; the handler returns 0
void OnUpdateFinish(UpdateState* state);                  // command 1084

// The LT7911D conditions on m_rvVersion.
bool LtThroughLibrary(const UpdateState* state);
bool LtThroughDrive(const UpdateState* state);

// Waits for every worker the sequence started to end and closes their handles (the dialog's
// OnDestroy, before the state goes). Dialog's thread; a worker inside its report must have been
// answered first.
void UpdJoinWorkers(UpdateState* state);

// The dialog's thread, told by UpdateUi::WorkerEnded that a worker ended.
void UpdWorkerEnded(UpdateState* state);

// A close of the dialog asked for. kRefused while a step runs (busy): the step's worker reports
// through the dialog and must be answered. kConfirm, and nothing changed, while an HDCP key is
// kept and `key_loss_confirmed` is false: the close would lose the key, so the dialog asks the
// user first (kLtCloseLosesKeyText, the way back to the dialog the default) and asks again with
// `key_loss_confirmed` once the user said yes. kWait while a worker of Connect runs (the drive
// search): it is told to end (`closing`) and the dialog closes once UpdWorkerEnded leaves none
// running. kNow otherwise. Dialog's thread.
enum class UpdClose { kRefused, kConfirm, kWait, kNow };
UpdClose UpdRequestClose(UpdateState* state, bool key_loss_confirmed = false);
// The question a close asks while an HDCP key is kept (Yes closes, No goes back).
constexpr char kLtCloseLosesKeyText[] =
    "LT7911D: HDCP key NOT restored. This program holds the key until it ends: if you close it "
    "now, the key will be lost.\n\nClose anyway?";

// Sleeps `ms` on the time seam in slices of kUpdWaitSliceMs; false as soon as the dialog is
// closing (then the caller ends). A worker's thread.
constexpr DWORD kUpdWaitSliceMs = 100;
bool UpdWait(UpdateState* state, DWORD ms);

#endif  // UPDATE_TOOL_FLASHER_UPDATESEQUENCE_H_
