#include "update-tool/flasher/UpdateSequence.h"

#include <memory>
#include <thread>

#include "update-tool/flasher/FwImage.h"
#include "update-tool/flasher/Lt7911d.h"
#include "update-tool/flasher/Mcu.h"
#include "update-tool/flasher/MscDrive.h"
#include "update-tool/flasher/ScsiPassThrough.h"

UpdateWorkers DefaultUpdateWorkers() {
  return UpdateWorkers{ChkMscDevice, FwUpdateThread, FwVerifyThread, LT7911DUpdateThread,
                       McuUpdateThread};
}

namespace {

// What a worker's thread runs: the step's routine, then the dialog told that it ended.
struct Launch {
  UpdateRoutine routine;
  UpdateState* state;
};

unsigned RunWorker(void* arg) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
  UpdateState* s = launch->state;
  const unsigned code = launch->routine(s);
  // The last touch of the state: once the dialog has handled it, it may close and go.
  s->ui->WorkerEnded();
  return code;
}

// CreateThread with the state as argument; null on failure (or for a routine not installed).
HANDLE Start(UpdateState* s, UpdateRoutine routine) {
  if (!routine)
    return nullptr;
  auto launch = std::make_unique<Launch>(Launch{routine, s});
  HANDLE h = w32::ThreadSeam().Current().Start(RunWorker, launch.get());
  if (!h)
    return nullptr;
  launch.release();  // the worker's now
  s->started.push_back(h);
  ++s->workers_running;
  return h;
}

// A step whose worker cannot be started ends the sequence as a failed step would.
void StartStep(UpdateState* s, UpdateRoutine routine, const char* failure, HANDLE* handle) {
  s->m_busy = 1;
  HANDLE h = Start(s, routine);
  if (h) {
    *handle = h;
    return;
  }
  s->m_message = failure;
  s->ui->SendUpdateMessage(UPD_END);
}

// The first pending step after the drive was found or a step ended; false when none is.
bool StartPending(UpdateState* s, bool with_lt) {
  if (with_lt && s->m_hasLt && !s->m_ltDone && s->m_rvVersion - 1 > kLtLibraryMaxVersion - 1) {
    s->ui->SendUpdateMessage(UPD_LT7911D);
  } else if (s->m_hasMcu && !s->m_mcuDone) {
    s->ui->SendUpdateMessage(UPD_MCU);
  } else if (s->m_hasBoot && !s->m_bootDone) {
    s->ui->SendUpdateMessage(UPD_PROGRAM_BOOT);
  } else if (s->m_hasRootfs && !s->m_rootfsDone) {
    s->ui->SendUpdateMessage(UPD_PROGRAM_ROOTFS);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool LtThroughLibrary(const UpdateState* s) {
  return s->m_libConnected.load() == 1 && s->m_rvVersion - 1 <= kLtLibraryMaxVersion - 1;
}

bool LtThroughDrive(const UpdateState* s) {
  return s->m_libConnected.load() == 0 && s->m_rvVersion - 1 > kLtLibraryMaxVersion - 1;
}

void OnConnect(UpdateState* s) {
  if (s->m_connected == 1) {
    s->m_connected = 0;
    CloseDrive(s);
    s->ui->SetConnectCaption("Connect");
    s->ui->EnableButton(kIdcBtnConnect, true);
    s->ui->EnableButton(kIdcBtnFwUpdate, false);
    return;
  }
  s->m_busy = 0;
  s->m_imageKind = 0;
  if (!s->missing_images.empty()) {
    std::string text = "Cannot open the images named in setting.cfg; they will not be written:";
    for (const std::string& path : s->missing_images)
      text += "\n" + path;
    s->ui->ShowMessage(text);
  }
  if (LtThroughLibrary(s) && s->m_hasLt) {
    s->m_connected = 1;
    s->ui->SetConnectCaption("DisConnect");
    s->ui->EnableButton(kIdcBtnConnect, true);
    s->ui->EnableButton(kIdcBtnFwUpdate, true);
    return;
  }
  s->ui->SendUpdateMessage(UPD_FIND_DRIVE);
}

void OnFwUpdate(UpdateState* s) {
  s->ui->EnableButton(kIdcBtnConnect, false);
  s->ui->EnableButton(kIdcBtnFwUpdate, false);
  s->m_ltDone = s->m_mcuDone = s->m_bootDone = s->m_rootfsDone = 0;
  s->last_verified_kind = -1;
  s->lt_default_key_written = false;
  if (s->m_hasLt && (LtThroughLibrary(s) || LtThroughDrive(s))) {
    s->ui->SendUpdateMessage(UPD_LT7911D);
  } else if (s->m_hasMcu) {
    s->ui->SendUpdateMessage(UPD_MCU);
  } else if (s->m_hasBoot) {
    s->ui->SendUpdateMessage(UPD_PROGRAM_BOOT);
  } else if (s->m_hasRootfs) {
    s->ui->SendUpdateMessage(UPD_PROGRAM_ROOTFS);
  } else {
    s->m_message = "Have no valid image (lt7911d.bin/mcu.bin/boot.img/rootfs.img)";
    s->ui->SendUpdateMessage(UPD_END);
  }
}

void OnUpdateMessage(UpdateState* s, uint32_t code) {
  // A closing dialog starts nothing and shows nothing more; what the search leaves open (the
  // drive) the dialog's end closes.
  if (s->closing.load())
    return;
  switch (code) {
    case UPD_DRIVE_NOT_FOUND:
      // The search gave up and set the button back to "Connect": no transmitter is held any
      // more, and a run that was waiting for the drive ends here (Fw Update stays disabled
      // until a Connect finds the transmitter again).
      s->m_connected = 0;
      s->m_busy = 0;
      s->ui->ShowMessage(UpdEndText(s));
      s->lt_default_key_written = false;  // said in the run's last box, and only there
      break;
    case UPD_DRIVE_FOUND:
      if (s->m_busy) {
        s->ui->SetConnectCaption("DisConnect");
        s->ui->EnableButton(kIdcBtnConnect, false);
        s->ui->EnableButton(kIdcBtnFwUpdate, false);
        StartPending(s, true);
      } else {
        s->m_connected = 1;
        s->ui->SetConnectCaption("DisConnect");
        s->ui->EnableButton(kIdcBtnConnect, true);
        s->ui->EnableButton(kIdcBtnFwUpdate, true);
        s->ui->ShowMessage(s->m_message);
      }
      break;
    case UPD_FIND_DRIVE:
      // A run that needs the drive while one from an earlier run is still held searches it
      // anew: the transmitter went through its normal mode since (the LT7911D step used the
      // library), so that handle is dead, and the search would take it for a Disconnect and
      // end without a report.
      if (s->m_busy)
        CloseDrive(s);
      if (!Start(s, s->workers.chk_msc_device)) {
        s->m_message = "ChkMscDevice Thread Create Fail!!!";
        if (s->m_busy)
          s->ui->SendUpdateMessage(UPD_END);
        else
          s->ui->ShowMessage(s->m_message);
      }
      break;
    case UPD_LT7911D:
      // The bridge chip's programming: its worker is installed by the dialog.
      StartStep(s, s->workers.lt7911d_update, "LT7911D Update Thread Create Fail!!!",
                &s->m_hWorker);
      break;
    case UPD_MCU:
      StartStep(s, s->workers.mcu_update, "Mcu Update Thread Create Fail!!!", &s->m_hWorker);
      break;
    case UPD_PROGRAM_BOOT:
    case UPD_PROGRAM_ROOTFS: {
      bool boot = code == UPD_PROGRAM_BOOT;
      s->m_busy = 1;
      s->m_imageKind = boot ? 1 : 0;
      s->m_curImage = boot ? s->m_bootPath : s->m_rootfsPath;
      StartStep(s, s->workers.fw_update, "FW Update Thread Create Fail!!!", &s->m_hWorker);
      break;
    }
    case UPD_VERIFY_BOOT:
    case UPD_VERIFY_ROOTFS:
      StartStep(s, s->workers.fw_verify, "FW Update Thread Create Fail!!!", &s->m_hVerify);
      break;
    case UPD_STEP_DONE:
      if (!StartPending(s, false))
        OnUpdateFinish(s);
      break;
    case UPD_END:
      s->m_busy = 0;
      s->ui->ShowMessage(UpdEndText(s));
      s->lt_default_key_written = false;
      s->ui->EnableButton(kIdcBtnConnect, true);
      s->ui->EnableButton(kIdcBtnFwUpdate, true);
      break;
    default:
      break;
  }
}

void OnUpdateFinish(UpdateState* s) {
  if (s->m_hDrive == INVALID_HANDLE_VALUE) {
    s->m_message = "Device isn't connectl!!!";
    s->ui->SendUpdateMessage(UPD_END);
    return;
  }
  int complete = SendFwUpdateComplete(s, s->m_hDrive);
  w32::TimeSeam().Current().Sleep(10);
  int finish = SendUpdateFinish(s, s->m_hDrive);
  if (!complete)
    s->m_message = "ERR: Clear Update Flag fail!!!";
  else if (!finish)
    s->m_message = "ERR: Update Finish Command fail!!!";
  else if (!s->lt_kept_keys.empty() || !s->missing_images.empty())
    s->m_message = "ERR: Fw Update Incomplete!!!";  // the box says what is left undone
  else if (s->last_verified_kind == 0)
    s->m_message = "INFO: Fw Update Complete!!!";
  s->ui->SendUpdateMessage(UPD_END);
}

std::string UpdEndText(const UpdateState* s) {
  std::string text = s->m_message;
  auto line = [&text](const std::string& more) {
    if (!text.empty() && text.back() != '\n')
      text += '\n';
    text += more;
  };
  // The LT7911D step's own message says it; a later step's replaces that message.
  if (s->lt_default_key_written && text.find(kLtDefaultKeyWrittenText) == std::string::npos)
    line(kLtDefaultKeyWrittenText);
  if (!s->lt_kept_keys.empty())
    line(kLtKeyNotRestoredText);
  if (!s->missing_images.empty()) {
    std::string names;
    for (const std::string& path : s->missing_images)
      names += (names.empty() ? "" : ", ") + path;
    line("Not written (cannot open): " + names);
  }
  return text;
}

void UpdWorkerEnded(UpdateState* s) {
  if (s->workers_running > 0)
    --s->workers_running;
}

UpdClose UpdRequestClose(UpdateState* s, bool key_loss_confirmed) {
  if (s->m_busy)
    return UpdClose::kRefused;
  if (!s->lt_kept_keys.empty() && !key_loss_confirmed)
    return UpdClose::kConfirm;
  if (s->workers_running > 0) {
    s->closing.store(true);
    return UpdClose::kWait;
  }
  return UpdClose::kNow;
}

bool UpdWait(UpdateState* s, DWORD ms) {
  const w32::TimeCalls& time = w32::TimeSeam().Current();
  while (ms > 0 && !s->closing.load()) {
    const DWORD slice = ms < kUpdWaitSliceMs ? ms : kUpdWaitSliceMs;
    time.Sleep(slice);
    ms -= slice;
  }
  return !s->closing.load();
}

void UpdJoinWorkers(UpdateState* s) {
  const w32::ThreadCalls& threads = w32::ThreadSeam().Current();
  for (HANDLE h : s->started) {
    threads.Wait(h, INFINITE);
    threads.Close(h);
  }
  s->started.clear();
  s->m_hWorker = s->m_hVerify = nullptr;
}
