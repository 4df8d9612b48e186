/*
 * Registers the desktop's five settings with their defaults when constructed, and reads values
 * back with type checks so that a reader always gets a value of the expected kind.
 */
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"

#include "RERireza/PMObjKind.h"

const char kDesktopConfigImageWidth[] = "PM_DESKTOP_CONFIG_ImageWidth";
const char kDesktopConfigImageHeight[] = "PM_DESKTOP_CONFIG_ImageHeight";
const char kDesktopConfigFrameRenderName[] = "PM_DESKTOP_CONFIG_FrameRenderName";
const char kDesktopConfigAudioRenderName[] = "PM_DESKTOP_CONFIG_AudioRenderName";
const char kDesktopConfigAudioSourceCode[] = "PM_DESKTOP_CONFIG_AudioSourceCode";

LinuxDesktopConfiguration::LinuxDesktopConfiguration() {
  AddConfiguration(kDesktopConfigImageWidth, PMObj(1920));
  AddConfiguration(kDesktopConfigImageHeight, PMObj(1080));
  AddConfiguration(kDesktopConfigFrameRenderName, PMObj("Default"));
  AddConfiguration(kDesktopConfigAudioRenderName, PMObj("Default"));
  AddConfiguration(kDesktopConfigAudioSourceCode, PMObj(15));
}

int LinuxDesktopConfiguration::IntConfig(const std::string& key, int fallback) {
  PMObj value = GetConfig(key);
  // Numbers and texts both pass; a text goes through IntValue, so its conversion decides what a
  // non-numeric text yields. Any other type gives |fallback|.
  if (!PMObjIsNumeric(value) && value.GetType() != OT_STR)
    return fallback;
  return value.IntValue();
}

std::string LinuxDesktopConfiguration::TextConfig(const std::string& key) {
  const PMObj value = GetConfig(key);
  // A value of any other type, such as a number posted for a name, gives the empty text.
  return value.GetType() == OT_STR ? std::string(value.GetStr()) : std::string();
}
