/*
 * Supplies a receiver that runs the generic loops with its own settings object, logging flavour
 * and record source. Each run loop asks downstream for a container manager when it starts. If none
 * is offered, it makes its own, using the board's allocation functions, and deletes it when the
 * loop ends. When recording is on, the run also builds a recording name from the local time and
 * the codec stored in the video configuration property.
 */
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainer.h"

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainerConfig.h"
#include "RERireza/VSConfigKeys.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"

namespace {

// All four flavour switches are on: a zero presentation time for the plain and packet-typed loops,
// logging of empty frames, the packet-loop state messages, and RTSP audio read failures handled
// like video ones.
const VSVideoReceiverFlavour kDataContainerFlavour = {
    "void VSVideoReceiver_DataContainer::Run_NormalStream()",
    "void VSVideoReceiver_DataContainer::Run_PacketTypeStream()",
    "void VSVideoReceiver_DataContainer::Run_RTSPModePacketTypeStream()",
    "int VSVideoReceiver_DataContainer::ProcessPacketWithDifferentType(int, int)",
    "virtual void VSVideoReceiver_DataContainer::OnWorkDone()",
    true,
    true,
    true,
    true,
};

const char kDataContainerManager[] = "DataContainerManager";

// Uses localtime_r and reports false when it cannot convert the current time.
bool SystemLocalTime(struct tm* now) {
  const time_t t = time(nullptr);
  return localtime_r(&t, now) != nullptr;
}

}  // namespace

VSVideoReceiver_DataContainer::VSVideoReceiver_DataContainer()
    : VSVideoReceiverGeneric(kDataContainerFlavour),
      m_Manager(nullptr),
      m_OwnsManager(false),
      m_LocalTime(&SystemLocalTime) {}

// Frees a manager the receiver made itself if a run loop left without reaching EndRun.
VSVideoReceiver_DataContainer::~VSVideoReceiver_DataContainer() {
  // A loop that never ended normally may leave its own manager.
  ReleaseContainers();
}

bool VSVideoReceiver_DataContainer::Init(unsigned char channel, PMStream* stream) {
  // Registers this receiver with the shared configuration object before the channel is bound.
  VSVideoReceiver_DataContainerConfig::g_VideoReceiverConfig.SetVideoReceiver(this);
  BindChannel(channel, stream);
  LOG(LS_INFO) << "Video receiver init - id:" << m_ID;
  return true;
}

void VSVideoReceiver_DataContainer::Start() {
  LOG(LS_INFO) << "virtual void VSVideoReceiver_DataContainer::Start()"
               << ": "
               << "In. State:" << m_State.load();
  VSVideoReceiverGeneric::Start();
}

void VSVideoReceiver_DataContainer::Destroy(bool wait) {
  LOG(LS_INFO) << "virtual void VSVideoReceiver_DataContainer::Destroy(bool)"
               << ": "
               << "In. State:" << m_State.load();
  VSVideoReceiverGeneric::Destroy(wait);
}

PMConfigurable& VSVideoReceiver_DataContainer::Config() {
  return VSVideoReceiver_DataContainerConfig::g_VideoReceiverConfig;
}

// Codecs 1 to 8 pick an extension from the table, so codec 5 gives a name ending in ".h264".
std::string VSVideoReceiver_DataContainer::RecordingName(uint32_t codec, const struct tm& now) {
  static const char* const kFormats[] = {
      nullptr,
      "%Y%m%d_%H_%M_%S.mpeg",
      "%Y%m%d_%H_%M_%S.mpeg2",
      "%Y%m%d_%H_%M_%S.h263",
      "%Y%m%d_%H_%M_%S.mp4",
      "%Y%m%d_%H_%M_%S.h264",
      "%Y%m%d_%H_%M_%S.mov",
      "%Y%m%d_%H_%M_%S.h265",
      "%Y%m%d_%H_%M_%S.vp8",
  };
  // An unknown codec gives the time alone: a line feed in a file name would only hurt.
  const char* format = (codec >= 1 && codec <= 8) ? kFormats[codec] : "%Y%m%d_%H_%M_%S";
  char name[128];
  const size_t n = strftime(name, sizeof(name), format, &now);
  // strftime returns 0 when the result does not fit in 128 bytes, and the name is then empty.
  return std::string(name, n);
}

void VSVideoReceiver_DataContainer::AcquireContainers() {
  if (m_RecordVideo) {
    uint32_t codec = 0;
    PMPropertySheet* sheet = m_BulletinBoard ? m_BulletinBoard->m_PropertySheet : nullptr;
    PMObj value;
    // The codec is used only when the stored value is numeric or boolean; otherwise it stays 0,
    // which gives a name with the time alone.
    if (sheet && sheet->GetProperty(kVSVideoStreamConfig, value) && value.GetType() == OT_DIC) {
      const PMDictionary* config = value.GetDic();
      auto it = config->find(kVSConfigVideoCodecID);
      const int kind = it == config->end() ? OT_NIL : it->second.GetType();
      if ((kind >= OT_S32 && kind <= OT_F64) || kind == OT_BLN)
        codec = static_cast<unsigned int>(it->second);
    }
    struct tm now = {};
    // If the local time cannot be read, the name from an earlier run is kept.
    if (m_LocalTime(&now))
      m_RecordFileName = RecordingName(codec, now);
  }
  VSDataContainerManager* offered = nullptr;
  // A downstream stage answering this request supplies the manager for this run, and the receiver
  // never deletes it.
  SignalServiceRequest(kDataContainerManager, reinterpret_cast<void**>(&offered));
  if (offered) {
    m_Manager = offered;
    m_OwnsManager = false;
  } else {
    VSDefaultDataContainerManager* made = new VSDefaultDataContainerManager();
    if (m_BulletinBoard)
      made->SetMemfunctions(m_BulletinBoard->m_Alloc, m_BulletinBoard->m_Free);
    m_Manager = made;
    m_OwnsManager = true;
  }
  m_Containers = m_Manager;
}

// Deletes only a manager it owns and then clears the ownership flag, so calling this a second
// time, as the destructor does, does nothing more. Records then come from the default source
// again.
void VSVideoReceiver_DataContainer::ReleaseContainers() {
  if (m_OwnsManager)
    delete m_Manager;
  m_Manager = nullptr;
  m_OwnsManager = false;
  m_Containers = &m_DefaultContainers;
}
