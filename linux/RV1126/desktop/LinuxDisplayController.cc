/*
 * Implements the display controller and its factory. The factory's constructor registers it with
 * the facility manager, and its destructor unregisters it. After Init has kept the calling
 * thread's feature board, the controller makes one frame reader and one frame render on first
 * request and caches them. The render's name comes from the desktop configuration, its view from
 * the session player's property sheet and its size from the board. Both stay cached until
 * destruction, while Deinit only stops them.
 */
#include "linux/RV1126/desktop/LinuxDisplayController.h"

#include "PMFeature/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"
#include "linux/RV1126/desktop/LinuxDesktopConfiguration.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"

const char kLinuxDisplayControllerName[] = "Display_Controller_Linux";
const char kLinuxDisplayViewProperty[] = "PM_Display_DisplayView";
const char kLinuxDefaultFrameRenderName[] = "Default";

namespace {

// The picture size a render is given when the controller has no feature board to read it from:
// the size the platform desktop assumes in the same case.
const float kFallbackWidth = 1920;
const float kFallbackHeight = 1080;

}  // namespace

LinuxDisplayControllerFactory::LinuxDisplayControllerFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_DISPLAY_CONTROLLER_CATEGORY,
                                                         kLinuxDisplayControllerName, this);
}

LinuxDisplayControllerFactory::~LinuxDisplayControllerFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_DISPLAY_CONTROLLER_CATEGORY,
                                                           kLinuxDisplayControllerName);
}

void* LinuxDisplayControllerFactory::CreateFacility(const std::string& name) {
  // Only the exact controller name makes a controller; any other name yields null.
  if (name != kLinuxDisplayControllerName)
    return nullptr;
  // Callers cast the void* back to DisplayController*, so the pointer is converted to that base
  // first and not passed straight from the derived type.
  return static_cast<DisplayController*>(new LinuxDisplayController);
}

LinuxDisplayController::LinuxDisplayController() : m_pFeatureBulletinBoard(nullptr) {}

LinuxDisplayController::~LinuxDisplayController() {
  delete m_pVideoFrameRender;
  delete m_pVideoFrameReader;
}

bool LinuxDisplayController::Init() {
  // The board is looked up for the calling thread, so Init must run on the thread whose board the
  // controller should read; a null result is tolerated by the size and view lookups.
  m_pFeatureBulletinBoard = static_cast<PMFeatureBulletinBoard*>(
      FacilityManager::GetFacilityManager()->GetThreadFacility(kPMFeatureBoardFacility));
  return true;
}

bool LinuxDisplayController::Deinit() {
  // The render is stopped before the reader, and both stay held so that a later Get call returns
  // the same stopped objects.
  if (m_pVideoFrameRender)
    m_pVideoFrameRender->Stop();
  if (m_pVideoFrameReader)
    m_pVideoFrameReader->Stop();
  return true;
}

VideoFrameReader* LinuxDisplayController::GetVideoFrameReader() {
  if (m_pVideoFrameReader)
    return m_pVideoFrameReader;
  VideoFrameReader* reader =
      static_cast<VideoFrameReader*>(FacilityManager::GetFacilityManager()->CreateFacility(
          RV1126_HDMI_VIDEO_FRAME_READER_CATEGORY));
  if (!reader)
    return nullptr;
  // A reader whose Init fails is deleted rather than cached, so the next call makes a fresh one.
  if (!reader->Init()) {
    delete reader;
    return nullptr;
  }
  m_pVideoFrameReader = reader;
  return reader;
}

VideoFrameRender* LinuxDisplayController::GetVideoFrameRender() {
  if (m_pVideoFrameRender)
    return m_pVideoFrameRender;
  const std::string name = LinuxDesktopConfiguration::g_LinuxDesktopConfiguration.TextConfig(
      kDesktopConfigFrameRenderName);
  // An empty configured name means no render at all, and every call returns null again.
  if (name.empty())
    return nullptr;
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // For example, "Default" is looked up by the render category, while any other name such as "X"
  // is looked up as the name "X" itself.
  VideoFrameRender* render = static_cast<VideoFrameRender*>(
      name == kLinuxDefaultFrameRenderName ? registry->CreateFacility(kVideoFrameRenderCategory)
                                           : registry->CreateFacility(name));
  if (!render)
    return nullptr;
  // The view may be null when there is no board, no player board or no pointer property; it is
  // still handed to the render.
  void* view = SessionDisplayView();
  float width = kFallbackWidth;
  float height = kFallbackHeight;
  if (m_pFeatureBulletinBoard) {
    width = static_cast<float>(m_pFeatureBulletinBoard->VideoWidth);
    height = static_cast<float>(m_pFeatureBulletinBoard->VideoHeight);
  }
  // The view is given before Init and attached only after Init succeeded, so a render that fails
  // Init is deleted without ever being attached.
  render->SetDisplayView(view);
  if (!render->Init(0, 0, width, height)) {
    LOG(LS_ERROR) << "Display controller - render init failed!!!";
    delete render;
    return nullptr;
  }
  render->AttachDisplayView(view);
  m_pVideoFrameRender = render;
  return render;
}

bool LinuxDisplayController::ChangeResolution() {
  return false;
}

PMSRect LinuxDisplayController::GetResolution(unsigned int) {
  return PMSRect{0, 0, 0, 0};
}

void* LinuxDisplayController::SessionDisplayView() {
  // Both the board and its player board are needed to reach the session's property sheet.
  if (!m_pFeatureBulletinBoard || !m_pFeatureBulletinBoard->PlayerBoard)
    return nullptr;
  PMPropertySheet* sheet = m_pFeatureBulletinBoard->PlayerBoard->PropertySheet;
  PMObj view;
  // The property must exist and hold a pointer; a value of any other type yields null.
  if (!sheet || !sheet->GetProperty(kLinuxDisplayViewProperty, view) || view.GetType() != OT_PTR)
    return nullptr;
  return view.GetPtr();
}
