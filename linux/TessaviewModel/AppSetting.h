// The process-wide application settings. Nothing in this system gives the settings or their
// signals a meaning; the object keeps its defaults.
#ifndef LINUX_TESSAVIEWMODEL_APPSETTING_H_
#define LINUX_TESSAVIEWMODEL_APPSETTING_H_

#include <cstdint>
#include <string>

#include "base/sigslot.h"

class AppSetting {
 public:
  AppSetting();
  virtual ~AppSetting() {}

  // The instance, made and reset to its defaults on the first call. No lock: the first call is
  // made on the main thread before other threads could call it.
  static AppSetting* GetDefaultSetting();
  // Forgets the instance without deleting it.
  static void ReleaseDefaultSetting();
  // The four integers 0, the first flag true, the other two false, the string empty; |setting|.
  static AppSetting* Reset2Default(AppSetting* setting);

  // (sender, old, new).
  sigslot::signal3<void*, int, int> SignalIntSetting0Changed;
  sigslot::signal3<void*, int, int> SignalIntSetting1Changed;
  sigslot::signal3<void*, int, int> SignalIntSetting2Changed;
  sigslot::signal3<void*, int, int> SignalIntSetting3Changed;
  sigslot::signal3<void*, int, int> SignalIntSetting4Changed;
  sigslot::signal3<void*, int, int> SignalIntSetting5Changed;
  sigslot::signal3<void*, bool, bool> SignalFlagSetting0Changed;
  sigslot::signal3<void*, bool, bool> SignalFlagSetting1Changed;
  sigslot::signal3<void*, bool, bool> SignalFlagSetting2Changed;
  sigslot::signal3<void*, bool, bool> SignalFlagSetting3Changed;

  int32_t m_nSetting0;
  int32_t m_nSetting1;
  int32_t m_nSetting2;
  int32_t m_nSetting3;
  bool m_bSetting0;
  bool m_bSetting1;
  bool m_bSetting2;
  std::string m_strSetting;

 private:
  static AppSetting* g_AppSetting;
};

#endif  // LINUX_TESSAVIEWMODEL_APPSETTING_H_
