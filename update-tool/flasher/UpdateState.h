// The update state the sequence and its workers share, the update codes, and what they need of
// the dialog (UpdateUi).
//
// The dialog owns one UpdateState for its whole life. Fields follow the dialog's own names.
// Threads: the dialog's thread and one step worker at a time. A worker reports with
// UpdateUi::SendUpdateMessage, which returns only after the dialog's thread has handled the code,
// so what a worker wrote before reporting is seen by the handler and by the next worker.
// m_libConnected is written by detection on the dialog's thread while the drive search polls it,
// hence atomic.
#ifndef UPDATE_TOOL_FLASHER_UPDATESTATE_H_
#define UPDATE_TOOL_FLASHER_UPDATESTATE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "windows/win32/Win32Storage.h"
#include "windows/win32/Win32Types.h"

// Update codes (LPARAM of WM_APP+1).
enum : uint32_t {
  UPD_PROGRAM_ROOTFS = 0x55AA0100,
  UPD_VERIFY_ROOTFS = 0x55AA0101,
  UPD_PROGRAM_BOOT = 0x55AA0200,
  UPD_VERIFY_BOOT = 0x55AA0201,
  UPD_DRIVE_NOT_FOUND = 0x55AA0300,
  UPD_DRIVE_FOUND = 0x55AA0301,
  UPD_FIND_DRIVE = 0x55AA0302,
  UPD_LT7911D = 0x55AA0400,
  UPD_MCU = 0x55AA0500,
  UPD_STEP_DONE = 0x55AA1111,
  UPD_END = 0x55AA2222,
};

constexpr uint32_t kWmUpdateMessage = 0x8001;  // WM_APP+1
constexpr int kIdcBtnConnect = 1051;
constexpr int kIdcBtnFwUpdate = 1097;

// The highest RV1126 version whose LT7911D still goes through the device library.
constexpr uint32_t kLtLibraryMaxVersion = 0x01000021;

// An HDCP key that the LT7911D step took out of a chip before an erase and could not put back,
// with the image that run was writing: what that run can have left in the firmware area tells
// its chip from another whose key area is erased too (Lt7911d.h). The key is never written to a
// file or logged, and is wiped when the record goes. Move-only.
struct LtKeptKey {
  std::vector<uint8_t> key;
  std::vector<uint8_t> image;

  LtKeptKey(std::vector<uint8_t> kept_key, std::vector<uint8_t> written_image);
  LtKeptKey(LtKeptKey&& other) noexcept = default;
  LtKeptKey& operator=(LtKeptKey&& other) noexcept;
  LtKeptKey(const LtKeptKey&) = delete;
  LtKeptKey& operator=(const LtKeptKey&) = delete;
  ~LtKeptKey();
};

// What the sequence and its workers need of the dialog. The dialog implements it over its
// controls; tests implement it headless and record every call.
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  // Any thread; never blocks on the sequence.
  virtual void SetStatus(const std::string& text) = 0;   // m_status.SetWindowText
  virtual void SetProgressRange(uint32_t upper) = 0;     // PBM_SETRANGE32 (0, upper)
  virtual void SetProgressPos(uint32_t position) = 0;    // PBM_SETPOS
  virtual void SetConnectCaption(const char* text) = 0;  // caption of button 1051
  virtual void EnableButton(int id, bool enable) = 0;    // 1051 or 1097
  // The dialog's thread only: AfxMessageBox(text, MB_OK); blocks until dismissed.
  virtual void ShowMessage(const std::string& text) = 0;
  // Any thread: SendMessage(WM_APP+1, 0, code). Returns once the dialog's thread has run
  // UpdateSequence::OnUpdateMessage(code); on the dialog's thread it runs it at once.
  virtual void SendUpdateMessage(uint32_t code) = 0;
  // Any thread: a trace line (OutputDebugString on the dialog); nothing by default.
  virtual void Log(const std::string& text) { (void)text; }
  // A worker's last call, after its routine returned: tells the dialog's thread without waiting
  // (PostMessage), which then runs UpdWorkerEnded. Nothing by default.
  virtual void WorkerEnded() {}
};

// The step routines the sequence starts, each with the UpdateState as its argument. The
// defaults are the real workers; an empty routine ends its step with its "... Thread Create
// Fail!!!" text. Tests install scripted workers.
typedef unsigned (*UpdateRoutine)(void* state);
struct UpdateWorkers {
  UpdateRoutine chk_msc_device;
  UpdateRoutine fw_update;
  UpdateRoutine fw_verify;
  UpdateRoutine lt7911d_update;
  UpdateRoutine mcu_update;
};
UpdateWorkers DefaultUpdateWorkers();

struct UpdateState {
  UpdateUi* ui = nullptr;  // not owned; outlives every worker
  UpdateWorkers workers = DefaultUpdateWorkers();
  // Every worker handle started, closed by UpdJoinWorkers. Dialog's thread only.
  std::vector<HANDLE> started;
  // Workers started whose end the dialog's thread has not yet been told (UpdWorkerEnded).
  // Dialog's thread only.
  int workers_running = 0;
  // Set on the dialog's thread when the dialog is to close: the drive search ends at its next
  // wait (within kUpdWaitSliceMs) without reporting, and the sequence acts on no report.
  std::atomic<bool> closing{false};

  std::atomic<int> m_libConnected{0};
  int m_busy = 0;
  std::string m_curImage;
  std::string m_message;
  HANDLE m_hDrive = INVALID_HANDLE_VALUE;
  HANDLE m_hWorker = nullptr;
  HANDLE m_hVerify = nullptr;
  int m_imageKind = 0;  // 1 boot, 0 root file system
  int m_hasRootfs = 0;
  int m_hasBoot = 0;
  int m_connected = 0;
  int m_ltDone = 0;
  int m_mcuDone = 0;
  int m_bootDone = 0;
  int m_rootfsDone = 0;
  uint32_t m_rvVersion = 0;
  int m_hasLt = 0;
  int m_hasEdid = 0;
  int m_hasMcu = 0;
  std::string m_ltPath, m_edidPath, m_mcuPath, m_rootfsPath, m_bootPath;

  // Removable drives present when the drive search sent its first switch to update mode (drive
  // names "E:"); from then on that search probes only drives not in this list. Worker only.
  std::vector<std::string> drives_before_switch;
  // What the program step sent of each image kind (index m_imageKind): size and digest of the
  // file bytes, checked by the verification. Written by the program worker, read by the verify
  // worker it reports to.
  struct Programmed {
    bool valid = false;
    uint64_t size = 0;
    uint64_t digest = 0;
  };
  Programmed programmed[2];
  // The kind of the last image that verified, -1 none (the completion message follows it).
  int last_verified_kind = -1;
  // The HDCP keys the LT7911D step took out of a chip before an erase and has not put back (read
  // back equal), oldest first; empty when none is kept. They live as long as the dialog, so a
  // retry after a failed run (the transmitter gone for a while) writes each back into the chip
  // that run left behind. Written by the LT7911D worker; read by the dialog's thread after that
  // worker's report and by the next LT7911D worker.
  std::vector<LtKeptKey> lt_kept_keys;
  // This run's LT7911D step wrote the default key into an erased key area: the run's last box
  // says so (UpdEndText), whichever step wrote m_message last. Set by the LT7911D worker; cleared
  // by OnFwUpdate and once that box is shown.
  bool lt_default_key_written = false;
  // Images that setting.cfg names for a step (LT7911D, microcontroller, boot, root file system)
  // but that could not be opened, in the table's order: said at Connect and at the end of every
  // run. Set by the settings at start-up; dialog's thread.
  std::vector<std::string> missing_images;
};

// Said in the sequence's last box whenever an HDCP key is kept (UpdEndText).
constexpr char kLtKeyNotRestoredText[] =
    "LT7911D: HDCP key NOT restored. This program keeps it until it ends: press Fw Update again "
    "before closing it.";
// Said after "LT7911D: Update Fw Success" by the LT7911D step, and in the run's last box, when
// the step wrote the default key into an erased key area.
constexpr char kLtDefaultKeyWrittenText[] =
    "LT7911D: no HDCP key on the chip (key area erased): default key written";
// The text of the sequence's last box: m_message, and after it what the run did that a later
// step's message would hide (the default key written) and what it leaves undone (an HDCP key
// kept, images named but not there). Dialog's thread.
std::string UpdEndText(const UpdateState* state);

// printf into a string (the dialog's CString::Format).
std::string UpdFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif  // UPDATE_TOOL_FLASHER_UPDATESTATE_H_
