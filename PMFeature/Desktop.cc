/*
 * Gives the base behaviour of a platform desktop. Lifecycle calls succeed and do nothing, HID
 * pause and resume report false, platform facts come back as zeros, false or null, and unanswered
 * commands return -1. Video reader and render queries go to whatever display controller an
 * implementation stores in m_pDisplayController, so each returns null until one is set. The stream
 * hub is only stored and handed back.
 */
#include "PMFeature/Desktop.h"

#include "PMFeature/DisplayController.h"

const char kDesktopInfoResolution[] = "Resolution";
const char kDesktopInfoPresetResolution[] = "PresetResolution";
const char kDesktopInfoAudioSourceCode[] = "AudioSourceCode";
const char kDesktopInfoNeedMultipledOf16[] = "NeedMultipledOf16";

Desktop::Desktop() : m_pDisplayController(nullptr), m_pStreamHub(nullptr) {}

Desktop::~Desktop() {}

bool Desktop::Init() {
  return true;
}

// The role flag is dropped here, so an implementation that overrides only Init() still runs for
// both the showing and the capturing side.
bool Desktop::Init(bool) {
  return Init();
}

bool Desktop::Start() {
  return true;
}

bool Desktop::Stop() {
  return true;
}

bool Desktop::SuspendHIDProcess() {
  return false;
}

bool Desktop::ResumeHIDProcess() {
  return false;
}

void Desktop::AddStreamHub(PMStreamHub* hub) {
  m_pStreamHub = hub;
}

PMStreamHub* Desktop::GetStreamHub() {
  return m_pStreamHub;
}

VideoFrameReader* Desktop::GetVideoFrameReader() {
  return m_pDisplayController ? m_pDisplayController->GetVideoFrameReader() : nullptr;
}

VideoFrameReader* Desktop::GetVideoFrameReaderWithType(int type) {
  return m_pDisplayController ? m_pDisplayController->GetVideoFrameReaderWithType(type) : nullptr;
}

VideoFrameRender* Desktop::GetVideoFrameRender() {
  return m_pDisplayController ? m_pDisplayController->GetVideoFrameRender() : nullptr;
}

AudioRender* Desktop::GetAudioRender() {
  return nullptr;
}

AudioReader* Desktop::GetAudioReader() {
  return nullptr;
}

DisplayController* Desktop::GetDisplayController() {
  return m_pDisplayController;
}

int Desktop::CheckUpperBoundRes() {
  return 0;
}

void Desktop::EnableRestoreResolution(bool) {}

bool Desktop::GetAutoAdjust() {
  return false;
}

int Desktop::GetRTD1185ResWidth() {
  return 0;
}

int Desktop::GetRTD1185ResHeight() {
  return 0;
}

// PMMediaFeature::Command asks the desktop last and returns this answer as it is, so -1 reaches
// the caller as "not handled".
int Desktop::Command(const std::string&, PMDictionary&, PMCommandHandler*) {
  return -1;
}
