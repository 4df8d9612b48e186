/*
 * Lazily makes the process-wide settings instance and resets settings to fixed defaults;
 * ReleaseDefaultSetting only clears the pointer, so the next GetDefaultSetting makes a fresh
 * instance.
 */
#include "linux/TessaviewModel/AppSetting.h"

AppSetting* AppSetting::g_AppSetting = nullptr;

AppSetting::AppSetting()
    : m_nSetting0(0),
      m_nSetting1(0),
      m_nSetting2(0),
      m_nSetting3(0),
      m_bSetting0(true),
      m_bSetting1(false),
      m_bSetting2(false) {}

AppSetting* AppSetting::GetDefaultSetting() {
  if (!g_AppSetting)
    g_AppSetting = Reset2Default(new AppSetting());
  return g_AppSetting;
}

void AppSetting::ReleaseDefaultSetting() {
  g_AppSetting = nullptr;
}

AppSetting* AppSetting::Reset2Default(AppSetting* setting) {
  // Null is returned as is, with nothing written.
  if (!setting)
    return setting;
  setting->m_nSetting0 = 0;
  setting->m_nSetting1 = 0;
  setting->m_nSetting2 = 0;
  setting->m_nSetting3 = 0;
  setting->m_bSetting0 = true;
  setting->m_bSetting1 = false;
  setting->m_bSetting2 = false;
  setting->m_strSetting.clear();
  return setting;
}
