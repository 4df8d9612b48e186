// The producer's display reconfiguration: the peer's new display size, adopted by the video path
// while it is suspended.
#include "PMVideoStream/VideoStreamProducer/VSMuxer.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitter.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoEncoder.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExConfiguration.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/VSConfigKeys.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"

namespace {

// When kVSPSoftwareEncoder holds this name, DisplayReconfig returns at once and the display size
// is never changed.
const char kSoftwareEncoder[] = "Android_Software_Encoder";

// Gives 0 when the key is missing or its value is not numeric. For example, a produced map without
// a width makes the later stages adopt width 0.
uint32_t MapUnsigned(PMDictionary& map, const char* key) {
  PMDictionary::const_iterator it = map.find(key);
  return it != map.end() && PMObjIsNumeric(it->second) ? static_cast<unsigned int>(it->second) : 0u;
}

// Builds a fresh map holding both dimensions. DisplayReconfig builds it twice because the reader
// may overwrite the second copy with its own sizes.
PMDictionary SizeMap(uint32_t width, uint32_t height) {
  PMDictionary map;
  map[kVSConfigVideoWidth] = PMObj(width);
  map[kVSConfigVideoHeight] = PMObj(height);
  return map;
}

// Skips a null stage. A stage that already runs this config, or refuses it, is left as it is, and
// nothing reports that.
void AdoptIfNeeded(VSPipelineStage* stage, PMDictionary& config) {
  if (stage && !stage->IsCurrentConfig(config) && stage->CanAdoptConfig(config))
    stage->AdoptConfig(config);
}

}  // namespace

// The sheet wins only when it holds both dimensions as numbers. Otherwise both come from the
// feature board, or are 0 without one. For example, a sheet with only a width set yields the
// board's width and height.
void VideoStreamProducerEx::CurrentSize(uint32_t* width, uint32_t* height) {
  PMPropertySheet* sheet = FeatureSheet();
  uint32_t w = 0, h = 0;
  if (VSNumericProperty(sheet, kVSConfigVideoWidth, &w) &&
      VSNumericProperty(sheet, kVSConfigVideoHeight, &h)) {
    *width = w;
    *height = h;
    return;
  }
  *width = m_Board.m_FeatureBoard ? m_Board.m_FeatureBoard->VideoWidth : 0;
  *height = m_Board.m_FeatureBoard ? m_Board.m_FeatureBoard->VideoHeight : 0;
}

// 1. The feature takes the new size from the arguments (SignalDisplayReconfig).
// 2. An unchanged size ends here.
// 3. The video path is suspended, each stage adopts the size (the reader may answer with the
//    size it really produces, which the later stages then adopt), and the path is resumed.
// 4. When that failed the feature's sheet gets the previous size back, so that the sheet says
//    what the stages run at.
void VideoStreamProducerEx::DisplayReconfig(PMDictionary* args) {
  if (VideoStreamProducerExConfiguration::g_VSPConfig.GetName(kVSPSoftwareEncoder) ==
      kSoftwareEncoder)
    return;
  // Reconfiguration happens only while the producer is running. In any other state the arguments
  // are not passed to the feature at all.
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
    return;
  uint32_t oldWidth = 0, oldHeight = 0;
  CurrentSize(&oldWidth, &oldHeight);
  // The size is read before and after the signal, which is how a change is detected. For example,
  // 1280x720 on both reads returns here with nothing suspended.
  SignalDisplayReconfig(args);
  uint32_t width = 0, height = 0;
  CurrentSize(&width, &height);
  if (width == oldWidth && height == oldHeight)
    return;

  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // The board is a thread facility only from here until it is unregistered below. That span covers
  // suspend, adopt and resume, and the board is removed whether or not they succeeded.
  registry->RegisterThreadFacility(kVSBulletinBoardFacility, &m_Board);
  LOG(LS_INFO) << "DisplayReconfig - new dim:(" << width << "," << height << "), org dim:("
               << oldWidth << "," << oldHeight << ")";
  bool ok = SuspendVideoPipeline();
  if (ok) {
    PMDictionary config = SizeMap(width, height);
    // The reader adopts first. The produced map starts as the requested size, and
    // ChangeAdoptConfig may rewrite it. For example, a request for 1920x1080 that the reader
    // reports as 1920x1088 makes every later stage adopt 1920x1088.
    if (m_VideoReader && !m_VideoReader->IsCurrentConfig(config) &&
        m_VideoReader->CanAdoptConfig(config)) {
      m_VideoReader->AdoptConfig(config);
      PMDictionary produced = SizeMap(width, height);
      if (m_VideoReader->ChangeAdoptConfig(produced)) {
        config[kVSConfigVideoWidth] = PMObj(MapUnsigned(produced, kVSConfigVideoWidth));
        config[kVSConfigVideoHeight] = PMObj(MapUnsigned(produced, kVSConfigVideoHeight));
      }
    }
    // The stages downstream adopt in this order: encoder, muxer, main transmitter, gate. Their
    // adoption results are not checked; only the result of the resume decides ok.
    AdoptIfNeeded(m_VideoEncoder, config);
    AdoptIfNeeded(m_Muxer, config);
    AdoptIfNeeded(m_MainTransmitter, config);
    AdoptIfNeeded(m_Gate, config);
    ok = ResumeVideoPipeline();
  }
  registry->UnregisterThreadFacility(kVSBulletinBoardFacility);
  if (!ok) {
    PMPropertySheet* sheet = FeatureSheet();
    if (sheet) {
      sheet->SetProperty(kVSConfigVideoWidth, PMObj(oldWidth));
      sheet->SetProperty(kVSConfigVideoHeight, PMObj(oldHeight));
    }
    LOG(LS_WARNING) << "DisplayReconfig - failed, video size back to (" << oldWidth << ","
                    << oldHeight << ")";
  }
}

// Returns false when not running and true with no work when already suspended. Otherwise it
// suspends the muxer, the encoder and the reader in that order and stops at the first failure.
bool VideoStreamProducerEx::SuspendVideoPipeline() {
  LOG(LS_INFO) << "SuspendVideoPipeline - Begin";
  bool ok = false;
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING) {
    ok = false;
  } else if (m_Suspended.load()) {
    ok = true;
  } else {
    // A stage that is absent counts as suspended.
    ok = !(m_Muxer && !m_Muxer->Suspend()) && !(m_VideoEncoder && !m_VideoEncoder->Suspend()) &&
         !(m_VideoReader && !m_VideoReader->Suspend());
    if (ok) {
      m_Suspended = true;
    } else {
      if (m_Muxer && m_Muxer->IsSuspended())
        m_Muxer->Resume();
      if (m_VideoEncoder && m_VideoEncoder->IsSuspended())
        m_VideoEncoder->Resume();
      if (m_VideoReader && m_VideoReader->IsSuspended())
        m_VideoReader->Resume();
    }
  }
  LOG(LS_INFO) << "SuspendVideoPipeline - End. No err:" << (ok ? "yes" : "no");
  return ok;
}

// Mirrors the suspend: false when not running, true when nothing is suspended. Otherwise it
// resumes the muxer, the encoder and the reader in order, stopping at the first failure.
// m_Suspended stays true after a failure.
bool VideoStreamProducerEx::ResumeVideoPipeline() {
  LOG(LS_INFO) << "ResumeVideoPipeline - Begin";
  bool ok = false;
  if (m_State.load() != PMCOMPONENT_STATE_RUNNING) {
    ok = false;
  } else if (!m_Suspended.load()) {
    ok = true;
  } else {
    ok = !(m_Muxer && !m_Muxer->Resume()) && !(m_VideoEncoder && !m_VideoEncoder->Resume()) &&
         !(m_VideoReader && !m_VideoReader->Resume());
    if (ok)
      m_Suspended = false;
  }
  LOG(LS_INFO) << "ResumeVideoPipeline - End. No err:" << (ok ? "yes" : "no");
  return ok;
}
