/*
 * Keeps a table of opaque view pointers with their taken flags, and passes mode, acquire, release
 * and appearance requests to the GUI controller, all state guarded by one lock. In mode -1 the
 * controller owns the views and the manager only forwards calls; in every other mode the manager's
 * table decides, and the controller is asked to agree. SetDisplayMode and
 * ChangeDisplayViewAppearance call the controller outside the lock, with the ModeChanging and
 * AppearanceChanging flags keeping concurrent changes out. In table modes AcquireDisplayView calls
 * the controller while holding the lock.
 */
#include "RERireza/PMDisplayViewManager.h"

#include <cstdlib>
#include <string>

#include "base/logging.h"
#include "common/NotificationManager.h"

namespace {

const int kModeByController = -1;

// The highest view index each mode from 1 to 4 accepts.
int LastIndexOfMode(int mode) {
  // The index range is 0 up to this value: mode 3 accepts 0 to 4. Mode 0 and unknown modes give
  // -1, so InModeRange rejects every index.
  switch (mode) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 16;
    default:
      return -1;
  }
}

// The index a key of the view table names: decimal digits only, below |count|; -1 otherwise.
int IndexOfKey(const std::string& key, size_t count) {
  // At most nine digits, so strtol cannot overflow: "999999999" still fits in a long. The digit
  // check rejects signs, so "-1" gives -1, while "07" is accepted as 7.
  if (key.empty() || key.size() > 9)
    return -1;
  for (char c : key) {
    if (c < '0' || c > '9')
      return -1;
  }
  const long index = std::strtol(key.c_str(), nullptr, 10);
  // With three entries, "2" gives 2 and "3" gives -1.
  return static_cast<size_t>(index) < count ? static_cast<int>(index) : -1;
}

}  // namespace

std::atomic<PMDisplayViewManager*> PMDisplayViewManager::g_pDisplayViewManager{nullptr};

PMDisplayViewManager::PMDisplayViewManager()
    : Controller(nullptr), Mode(0), ModeChanging(false), AppearanceChanging(false) {
  // The manager constructed last becomes the default.
  g_pDisplayViewManager.store(this);
}

PMDisplayViewManager::~PMDisplayViewManager() {
  PMDisplayViewManager* self = this;
  // Cleared only when it still names this manager, so destroying an older one leaves a newer
  // default in place.
  g_pDisplayViewManager.compare_exchange_strong(self, nullptr);
}

PMDisplayViewManager* PMDisplayViewManager::GetDefaultDisplayViewManager() {
  return g_pDisplayViewManager.load();
}

bool PMDisplayViewManager::Init() {
  talk_base::CritScope cs(&Lock);
  Mode = 0;
  return true;
}

bool PMDisplayViewManager::SetDisplayViewController(PMGUIDisplayViewController* controller) {
  talk_base::CritScope cs(&Lock);
  if (controller == Controller)
    return true;
  // Clearing the table now would lose the record of views still held by callers.
  if (AnyInUse())
    return false;
  Views.clear();
  InUse.clear();
  Controller = controller;
  return true;
}

bool PMDisplayViewManager::SetDisplayViews(PMDictionary* views) {
  talk_base::CritScope cs(&Lock);
  if (Mode == kModeByController || !views)
    return false;
  const size_t count = views->size();
  // The table is sized and cleared before the entries are read; with {"0": a, "5": b}, Views
  // becomes {a, null} and "5" is logged and skipped.
  Views.assign(count, nullptr);
  InUse.assign(count, false);
  for (const auto& entry : *views) {
    const int index = IndexOfKey(entry.first, count);
    if (index < 0 || entry.second.GetType() != OT_PTR) {
      LOG(LS_WARNING) << "SetDisplayViews, entry ignored: " << entry.first;
      continue;
    }
    Views[static_cast<size_t>(index)] = entry.second.GetPtr();
  }
  return true;
}

int PMDisplayViewManager::GetDisplayMode() {
  PMGUIDisplayViewController* controller;
  {
    talk_base::CritScope cs(&Lock);
    if (Mode != kModeByController)
      return Mode;
    controller = Controller;
  }
  // The controller is asked outside the lock.
  return controller ? controller->GetDisplayMode() : kModeByController;
}

bool PMDisplayViewManager::SetDisplayMode(int mode) {
  PMGUIDisplayViewController* controller;
  bool by_controller;
  {
    talk_base::CritScope cs(&Lock);
    controller = Controller;
    if (!controller) {
      // With no controller the mode is stored unchecked, -1 included.
      Mode = mode;
      return true;
    }
    by_controller = Mode == kModeByController;
    if (!by_controller) {
      if (mode == Mode)
        return true;
      if (AnyInUse() || ModeChanging)
        return false;
      // Set under the lock before it is released, so acquisitions and other mode changes are
      // refused until the controller answers.
      ModeChanging = true;
    }
  }
  if (by_controller)
    return controller->SetDisplayMode(mode);
  // Outside the lock: the GUI may take its time; ModeChanging keeps other changes and
  // acquisitions out meanwhile.
  const bool agreed = controller->SetDisplayMode(mode);
  bool post = false;
  void* default_view = nullptr;
  {
    talk_base::CritScope cs(&Lock);
    if (agreed) {
      Mode = mode;
      if (mode == 1) {
        post = true;
        // The default view is read under the lock; an empty table gives null.
        default_view = Views.empty() ? nullptr : Views[0];
      }
    }
    ModeChanging = false;
  }
  if (post) {
    // Posted without the lock: a subscriber may call back into the manager.
    PMDictionary payload;
    payload["VALUE"] = PMObj(default_view);
    NotificationManager::GetNotificationManager()->PostNotification("PM_Display_DefaultDisplayView",
                                                                    &payload);
  }
  return agreed;
}

void* PMDisplayViewManager::AcquireDisplayView(int view) {
  PMGUIDisplayViewController* controller;
  {
    talk_base::CritScope cs(&Lock);
    if (ModeChanging)
      return nullptr;
    controller = Controller;
    if (Mode != kModeByController) {
      // Modes 0 to 4 and any other: the manager keeps the table, under the lock throughout.
      if (!InModeRange(view))
        return nullptr;
      LOG(LS_INFO) << "AcquireDisplayView, ViewID:" << view;
      const size_t index = static_cast<size_t>(view);
      // The index must also lie inside the table: mode 4 allows 16, but a three-entry table
      // refuses it.
      if (index >= Views.size() || !controller || InUse[index])
        return nullptr;
      // The controller only agrees here; the pointer returned comes from the manager's table.
      if (!controller->AcquireDisplayView(view, nullptr))
        return nullptr;
      InUse[index] = true;
      return Views[index];
    }
  }
  if (!controller)
    return nullptr;
  void* pointer = nullptr;
  if (!controller->AcquireDisplayView(view, &pointer))
    LOG(LS_ERROR) << "Acquire display view failed!!!";
  return pointer;
}

void PMDisplayViewManager::ReleaseDisplayView(int view) {
  LOG(LS_INFO) << "ReleaseDisplayView, ViewID:" << view;
  PMGUIDisplayViewController* controller;
  {
    talk_base::CritScope cs(&Lock);
    controller = Controller;
    if (Mode != kModeByController) {
      // A view that is out of range or not taken is ignored, and the controller is not told.
      if (view < 0 || static_cast<size_t>(view) >= InUse.size() || !InUse[view])
        return;
      if (controller)
        controller->ReleaseDisplayView(view);
      InUse[view] = false;
      return;
    }
  }
  if (controller)
    controller->ReleaseDisplayView(view);
}

bool PMDisplayViewManager::ChangeDisplayViewAppearance(int view, PMDictionary* appearance) {
  PMGUIDisplayViewController* controller;
  {
    talk_base::CritScope cs(&Lock);
    // A second concurrent change is refused at once rather than waiting.
    if (AppearanceChanging)
      return false;
    AppearanceChanging = true;
    controller = Controller;
  }
  const bool changed = controller && controller->ChangeDisplayViewAppearance(view, appearance);
  // The lock is taken again to clear the flag; this also happens when no controller was installed
  // and the result is false.
  talk_base::CritScope cs(&Lock);
  AppearanceChanging = false;
  return changed;
}

bool PMDisplayViewManager::InModeRange(int view) const {
  return view >= 0 && view <= LastIndexOfMode(Mode);
}

bool PMDisplayViewManager::AnyInUse() const {
  for (bool taken : InUse) {
    if (taken)
      return true;
  }
  return false;
}
