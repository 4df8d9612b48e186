/*
 * Implements the desktop feature's requirement negotiation and video sizing. SetRequirement merges
 * the own requirement bits with the peer's and, when the own side has none, reconfigures the
 * pipeline through the property sheet and the board's audio codec. MatchVideoDimension fits the
 * board's source size to a requested view size. SetBulletinBoard starts negotiation of the own
 * requirement, and SetActAsHost records the role that SetVideoDimension branches on. A
 * display-view change reported by the streamer refits the video size.
 */
#include "PMDesktop/PMDesktop.h"

#include "PMDesktop/PMDesktopConfiguration.h"
#include "PMFeature/Desktop.h"
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"

const char kPMFeatureDesktopName[] = "PM_Feature_Desktop";

namespace {

const char kRequirementSig[] = "virtual bool PMDesktop::SetRequirement(uint32_t, uint32_t&)";
const char kMatchSig[] = "virtual bool PMDesktop::MatchVideoDimension(bool, uint32_t*, uint32_t*)";

// Fields of the negotiated requirement and the choices they carry.
const uint32_t kContainerField = 0xFF;
const uint32_t kVideoField = 0xF00;
const uint32_t kAudioField = 0xF000;
const uint32_t kContainerMux = 0x2;
const uint32_t kAudioNoDecoder = 0x1000;
const uint32_t kAudioAAC = 0x2000;
const uint32_t kAudioRawAAC = 0x4000;
const uint32_t kAudio8000 = 0x8000;
const uint32_t kAudioCodecAAC = 13;
const uint32_t kAudioCodecNoDecoder = 15;
const uint32_t kAudioCodec8000 = 16;

// The peer's arguments: a value that is no number counts as absent.
uint32_t NumberOrZero(const PMDictionary& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end())
    return 0;
  const int type = it->second.GetType();
  // Only the numeric object types from OT_S32 to OT_F64 and booleans are accepted; anything else
  // reads as 0.
  if ((type < OT_S32 || type > OT_F64) && type != OT_BLN)
    return 0;
  return static_cast<unsigned int>(it->second);
}

}  // namespace

PMDesktop::PMDesktop()
    : PMMediaFeature("PMDesktop", "Feature DT Stopped!"), m_bMirroringAnnounced(false) {}

PMDesktop::~PMDesktop() {
  LOG(LS_INFO) << "virtual PMDesktop::~PMDesktop()"
               << ": "
               << "Enter";
  // Posts 0 only when a host start announced mirroring with 1.
  if (m_bMirroringAnnounced) {
    PMDictionary payload;
    payload["VALUE"] = PMObj(0);
    NotificationManager::GetNotificationManager()->PostNotification("PM_DESKTOP_CONFIG_TxMirroring",
                                                                    &payload);
  }
}

PMFeatureConfiguration& PMDesktop::FeatureConfig() {
  return PMDesktopConfiguration::g_DesktopConfig;
}

void PMDesktop::SetActAsHost(bool host) {
  m_bHost = host;
  // The role is stored first because SetVideoDimension and Suspend branch on m_bHost.
  ReadPlatformFacts(host, host, true);
}

void PMDesktop::SetBulletinBoard(RERirezaBulletinBoard* board) {
  RERirezaFeature::SetBulletinBoard(board);
  NegotiateOwnRequirement();
}

uint32_t PMDesktop::GetSupportOptions() {
  return PMDesktopConfiguration::g_DesktopConfig.GetUInt(kPMDesktopSupportOptions);
}

uint32_t PMDesktop::GetDefaultOptions() {
  return 2;
}

void PMDesktop::SetOptions(unsigned int options) {
  RERirezaFeature::SetOptions(options);
  ApplyDisplayOptions(options, "Feature DT");
}

uint32_t PMDesktop::GetRequirement() {
  return Requirement;
}

bool PMDesktop::SetRequirement(unsigned int peer, unsigned int& accepted) {
  // Only the low 16 bits take part, but an empty own requirement adopts the full peer value.
  const uint32_t own = GetRequirement() & 0xFFFF;
  const uint32_t p = peer & 0xFFFF;
  accepted = p;
  if (own == p)
    return true;
  PMPropertySheet* sheet = Sheet();

  // With no requirement of its own the feature adopts the peer's. A muxed container switches the
  // muxer and pace control, and raw AAC overrides the AAC encoder choice since it is set later.
  if (own == 0) {
    LOG(LS_INFO) << kRequirementSig << ": "
                 << "Feature needs to reconfig video pipeline";
    if (sheet) {
      if (p & kContainerMux) {
        sheet->SetProperty("PM_VSP_VSMUXER_Name", PMObj("VS_Mux_ffmpeg"));
        sheet->SetProperty(kVSPaceControlMode, PMObj(1u));
      }
      if ((p & kAudioAAC) && BulletinBoard.AudioSourceCode != kAudioCodecAAC)
        sheet->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj("VideoStream_Encoder_Audio_AAC"));
      if (p & kAudioRawAAC)
        sheet->SetProperty("PM_VSP_VSAudioEncoder_Name",
                           PMObj("VideoStream_Encoder_Audio_RAW_AAC"));
      if (p & kAudioNoDecoder)
        sheet->SetProperty("PM_VSC_VSAudioDecoder_Name", PMObj(""));
    }
    // Later checks win: a peer value of 0x9000 carries the no-decoder and 8000 bits, so AudioCodec
    // ends as kAudioCodec8000.
    if (p & kAudioAAC)
      BulletinBoard.AudioCodec = kAudioCodecAAC;
    if (p & kAudioNoDecoder)
      BulletinBoard.AudioCodec = kAudioCodecNoDecoder;
    if (p & kAudio8000)
      BulletinBoard.AudioCodec = kAudioCodec8000;
    Requirement = peer;
    return true;
  }

  // The peer named nothing, so it is told the own value, and Requirement stays unchanged.
  if (p == 0) {
    LOG(LS_INFO) << kRequirementSig << ": "
                 << "Feature has special requirements and need to info peer";
    if (sheet && (own & kContainerMux))
      sheet->SetProperty(kVSPaceControlMode, PMObj(1u));
    accepted = own;
    return true;
  }

  // Field by field; where one side names nothing the other side's choice stands.
  struct Field {
    uint32_t mask;
    const char* conflict;
  };
  static const Field kFields[] = {
      {kContainerField, "Feature and peer have different container requirement"},
      {kVideoField, "Feature and peer have different video codec requirement"},
      {kAudioField, "Feature and peer have different audio codec requirement"},
  };
  uint32_t joined = 0;
  // Example: own 0x2002 and peer 0x0102 agree on container 0x2, only the peer names video 0x100,
  // and only the own side names audio 0x2000, so both get 0x2102. Own audio 0x2000 against peer
  // audio 0x4000 returns false.
  for (const Field& field : kFields) {
    const uint32_t mine = own & field.mask;
    const uint32_t theirs = p & field.mask;
    if (mine != 0 && theirs != 0 && mine != theirs) {
      LOG(LS_ERROR) << kRequirementSig << ": " << field.conflict;
      return false;
    }
    joined |= mine != 0 ? mine : theirs;
  }
  accepted = joined;
  Requirement = joined;
  return true;
}

bool PMDesktop::MatchVideoDimension(bool useTx, unsigned int* width, unsigned int* height) {
  if (!width || !height)
    return false;
  if (useTx) {
    LOG(LS_INFO) << "PMDesktop uses tx resolution as video dimension:(" << BulletinBoard.VideoWidth
                 << "," << BulletinBoard.VideoHeight << ")";
    *width = BulletinBoard.VideoWidth;
    *height = BulletinBoard.VideoHeight;
    return true;
  }
  uint32_t sw = BulletinBoard.VideoWidth;
  uint32_t sh = BulletinBoard.VideoHeight;
  PMDesktopConfiguration& config = PMDesktopConfiguration::g_DesktopConfig;
  const uint32_t capW = config.GetUInt(kPMScaleDownHiDPIWidth);
  const uint32_t capH = config.GetUInt(kPMScaleDownHiDPIHeight);
  // sw != 0 keeps the ratio from dividing by zero. Example with a cap of 1920x1200: a 3840x2160
  // source gives r 0.5625, and 1200 exceeds 1080, so the size becomes 1920x1080. A 1600x2560
  // source gives r 1.6, and 1200 is below 3072, so the size becomes 750x1200.
  if (config.GetFlag(kPMScaleDownHiDPI) && (sw > capW || sh > capH) && sw != 0) {
    const float r = static_cast<float>(sh) / static_cast<float>(sw);
    if (static_cast<float>(capH) > static_cast<float>(capW) * r) {
      sh = static_cast<uint32_t>(static_cast<float>(capW) * r);
      sw = capW;
    } else {
      sw = static_cast<uint32_t>(static_cast<float>(capH) / r);
      sh = capH;
    }
  }
  // The incoming *width and *height are the view's size, and they are overwritten with the result.
  const uint32_t w = *width;
  const uint32_t h = *height;
  if (NearSource(sw, sh, w, h)) {
    *width = sw;
    *height = sh;
    return true;
  }
  uint32_t rw = 0;
  uint32_t rh = 0;
  FitSourceToView(sw, sh, w, h, &rw, &rh);
  FinishMatch(kMatchSig, rw, rh, m_bMultipleOf16, width, height);
  return true;
}

void PMDesktop::SetVideoDimension(unsigned int width, unsigned int height) {
  if (m_bHost)
    PublishVideoDimension(width, height);
  else
    KeepVideoDimension(width, height);
}

void PMDesktop::OnDisplayReconfig(PMDictionary* args) {
  const uint32_t width = args ? NumberOrZero(*args, "Width") : 0;
  const uint32_t height = args ? NumberOrZero(*args, "Height") : 0;
  // Absent or non-numeric sizes count as 0, and an unchanged view size skips the recalculation.
  if (width == BulletinBoard.DisplayViewWidth && height == BulletinBoard.DisplayViewHeight)
    return;
  BulletinBoard.DisplayViewWidth = width;
  BulletinBoard.DisplayViewHeight = height;
  RecalVideoDimension();
}
