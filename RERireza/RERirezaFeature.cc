/*
 * Provides the defaults that features share: a board of option flags, the video and display-view
 * sizes, and the negotiation of requirement bits with the peer. SetOptions walks a table of option
 * bits and raises one board flag for each bit present. SetRequirement settles the low 16
 * requirement bits with the peer and, depending on which side asked for something, names the
 * muxer, encoders or decoder in the property sheet reached through SetBulletinBoard. That board
 * must be set before negotiation, or those sheet writes are skipped. Most other operations answer
 * with false, null, 0 or -1.
 */
#include "RERireza/RERirezaFeature.h"

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"

namespace {

// One option bit and the board flag it sets; the multithread encoder sets EncoderMode instead.
struct OptionFlag {
  uint32_t bit;
  const char* text;
  // Pointer to the board member that is set to 1; a null pointer marks the entry that sets
  // EncoderMode to 2 instead.
  uint8_t PMFeatureBulletinBoard::*flag;
};

// In the order the options are logged.
const OptionFlag kOptions[] = {
    {0x1, "Peer HID Control", &PMFeatureBulletinBoard::PeerHIDControl},
    {0x400, "Peer HID Control - version 2", &PMFeatureBulletinBoard::PeerHIDControlV2},
    {0x2000, "Peer HID Control - version 3", &PMFeatureBulletinBoard::PeerHIDControlV3},
    {0x8000, "Peer HID Control - version 4", &PMFeatureBulletinBoard::PeerHIDControlV4},
    {0x40, "Peer HID Control - version 5", &PMFeatureBulletinBoard::PeerHIDControlV5},
    {0x2, "Lip Sync", &PMFeatureBulletinBoard::LipSync},
    {0x4, "Specify unicode", &PMFeatureBulletinBoard::SpecifyUnicode},
    {0x10, "Peer Command", &PMFeatureBulletinBoard::PeerCommand},
    {0x20, "Peer Data", &PMFeatureBulletinBoard::PeerData},
    {0x80, "Mutilthread encoder", nullptr},
    {0x100, "Heading video frame", &PMFeatureBulletinBoard::HeadingVideoFrame},
    {0x200, "audio", &PMFeatureBulletinBoard::Audio},
    {0x1000000, "init audio suspend", &PMFeatureBulletinBoard::InitAudioSuspend},
    {0x800, "Self config av stream", &PMFeatureBulletinBoard::SelfConfigAVStream},
    {0x1000, "Rtsp Special Mode", &PMFeatureBulletinBoard::RtspSpecialMode},
};
// This bit is not in kOptions and raises no flag; it only picks AudioReceiveMode, which is 2 with
// the bit and 1 without it.
const uint32_t kOptionAudioReceive = 0x8;

// Fields of the negotiated requirement.
const uint32_t kContainerField = 0xFF;
const uint32_t kVideoField = 0xF00;
const uint32_t kAudioField = 0xF000;
const uint32_t kContainerMux = 0x2;
const uint32_t kContainerMJPEG = 0x4;
const uint32_t kAudioNoDecoder = 0x1000;
const uint32_t kAudioAAC = 0x2000;
const uint32_t kAudioRawAAC = 0x4000;
const uint32_t kAudio8000 = 0x8000;

// Values written to the board's AudioCodec; kAudioCodecAAC is also compared with AudioSourceCode
// to decide whether an AAC encoder must be named.
const uint32_t kAudioCodecAAC = 13;
const uint32_t kAudioCodecNoDecoder = 15;
const uint32_t kAudioCodec8000 = 16;

// The sheet of the board the feature was given, or null.
PMPropertySheet* SheetOf(const PMFeatureBulletinBoard& board) {
  // Null when SetBulletinBoard was never called or was given null; every sheet write through
  // SetSheetProperty is then skipped.
  return board.PlayerBoard ? board.PlayerBoard->PropertySheet : nullptr;
}

void SetSheetProperty(PMPropertySheet* sheet, const char* name, const PMObj& value) {
  if (sheet)
    sheet->SetProperty(name, value);
}

}  // namespace

RERirezaFeature::RERirezaFeature() : Category(0), StreamHub(nullptr), Options(0), Requirement(0) {}

RERirezaFeature::~RERirezaFeature() {}

void RERirezaFeature::SetActAsHost(bool) {}

void RERirezaFeature::SetBulletinBoard(RERirezaBulletinBoard* board) {
  BulletinBoard.PlayerBoard = board;
  LOG(LS_INFO) << "BulletinBoard:" << static_cast<void*>(board);
}

void RERirezaFeature::SetStreamHub(PMStreamHub* hub) {
  StreamHub = hub;
}

PMStreamHub* RERirezaFeature::GetStreamHub() {
  return StreamHub;
}

void RERirezaFeature::Suspend() {}

void RERirezaFeature::Resume() {}

void RERirezaFeature::Suspend(int) {}

void RERirezaFeature::Resume(int) {}

bool RERirezaFeature::Restart() {
  return false;
}

bool RERirezaFeature::Restart(talk_base::Thread*, bool) {
  return false;
}

void RERirezaFeature::SetRestartFlags(unsigned int) {}

std::string RERirezaFeature::GetName() {
  return Name;
}

uint32_t RERirezaFeature::GetCategory() {
  return Category;
}

void RERirezaFeature::GetDefaultVideoDimension(unsigned int* width, unsigned int* height) {
  if (width)
    *width = BulletinBoard.VideoWidth;
  if (height)
    *height = BulletinBoard.VideoHeight;
}

void RERirezaFeature::SetOptions(unsigned int options) {
  Options = options;
  // Set on every call, even when no option bits are given. For example, options 0x88 give
  // AudioReceiveMode 2, and the 0x80 entry sets EncoderMode 2.
  BulletinBoard.AudioReceiveMode = (options & kOptionAudioReceive) ? 2 : 1;
  // Bits that are neither in the table nor 0x8 are still kept in Options but raise nothing on the
  // board.
  for (const OptionFlag& option : kOptions) {
    if (!(options & option.bit))
      continue;
    LOG_F(LS_INFO) << "Set feature option - Option : " << option.text;
    if (option.flag)
      BulletinBoard.*option.flag = 1;
    else
      BulletinBoard.EncoderMode = 2;
  }
}

uint32_t RERirezaFeature::GetOptions() {
  return Options;
}

void RERirezaFeature::SetVideoDimension(unsigned int width, unsigned int height) {
  // Only the width gates the update, so a zero height with a nonzero width is stored.
  if (width == 0)
    return;
  BulletinBoard.VideoWidth = width;
  BulletinBoard.VideoHeight = height;
}

bool RERirezaFeature::MatchVideoDimension(bool use_own, unsigned int* width, unsigned int* height) {
  if (use_own) {
    if (width)
      *width = BulletinBoard.VideoWidth;
    if (height)
      *height = BulletinBoard.VideoHeight;
  }
  return use_own;
}

void RERirezaFeature::SetDisplayViewDimension(unsigned int width, unsigned int height) {
  if (width == 0)
    return;
  BulletinBoard.DisplayViewWidth = width;
  BulletinBoard.DisplayViewHeight = height;
}

void RERirezaFeature::RecalVideoDimension() {
  if (BulletinBoard.DisplayViewWidth == 0)
    return;
  unsigned int width = BulletinBoard.DisplayViewWidth;
  unsigned int height = BulletinBoard.DisplayViewHeight;
  // Only the fitted size counts, not whether the feature matched it.
  MatchVideoDimension(false, &width, &height);
  SetVideoDimension(width, height);
}

bool RERirezaFeature::SetRequirement(unsigned int peer, unsigned int& accepted) {
  // Only the low 16 bits take part, so a peer value of 0x10002 is compared as 0x2.
  const uint32_t own = GetRequirement() & 0xFFFF;
  const uint32_t p = peer & 0xFFFF;
  PMPropertySheet* sheet = SheetOf(BulletinBoard);
  accepted = p;
  // Equal values settle at once, with no sheet writes, and Requirement is left as it was.
  if (own == p)
    return true;

  if (own == 0) {
    // The peer's wishes shape this side's pipeline.
    LOG_F(LS_INFO) << "Feature needs to reconfig video pipeline";
    if (p & kContainerMux) {
      SetSheetProperty(sheet, "PM_VSP_VSMUXER_Name", PMObj("VS_Mux_ffmpeg"));
      SetSheetProperty(sheet, kVSPaceControlMode, PMObj(1u));
    }
    if (p & kAudioAAC) {
      if (BulletinBoard.AudioSourceCode != kAudioCodecAAC)
        SetSheetProperty(sheet, "PM_VSP_VSAudioEncoder_Name",
                         PMObj("VideoStream_Encoder_Audio_AAC"));
      BulletinBoard.AudioCodec = kAudioCodecAAC;
    }
    if (p & kAudioRawAAC)
      SetSheetProperty(sheet, "PM_VSP_VSAudioEncoder_Name",
                       PMObj("VideoStream_Encoder_Audio_RAW_AAC"));
    // The audio checks run in this order, so with several audio bits the last one decides
    // AudioCodec. For example, 0x2000 together with 0x1000 ends at 15, and any set that includes
    // 0x8000 ends at 16.
    if (p & kAudioNoDecoder) {
      BulletinBoard.AudioCodec = kAudioCodecNoDecoder;
      SetSheetProperty(sheet, "PM_VSC_VSAudioDecoder_Name", PMObj(""));
    }
    if (p & kAudio8000)
      BulletinBoard.AudioCodec = kAudioCodec8000;
    accepted = p;
    // Stores the whole peer value with its high bits, unlike the joined case below, which keeps
    // only the low 16.
    Requirement = peer;
    return true;
  }

  if (p == 0) {
    // This side's wishes; the answer tells the peer about them.
    LOG_F(LS_INFO) << "Feature has special requirements and need to info peer";
    if (own & kContainerMux)
      SetSheetProperty(sheet, kVSPaceControlMode, PMObj(1u));
    if (own & kContainerMJPEG) {
      SetSheetProperty(sheet, "PM_VSP_VSVideoEncoder_Name",
                       PMObj("VideoStream_Encoder_Video_MJPEG"));
      SetSheetProperty(sheet, "PM_VSP_VSPFilter_Name", PMObj(""));
    }
    // Requirement is not changed on this path; only the answer carries this side's bits to the
    // peer.
    accepted = own;
    return true;
  }

  // Container and video choices must agree where both sides make one; for audio this side's
  // choice stands.
  struct Field {
    uint32_t mask;
    const char* conflict;  // null: no conflict possible
  };
  static const Field kFields[] = {
      {kContainerField, "Feature and peer have different container requirement"},
      {kVideoField, "Feature and peer have different video codec requirement"},
      {kAudioField, nullptr},
  };
  uint32_t joined = 0;
  for (const Field& field : kFields) {
    const uint32_t mine = own & field.mask;
    const uint32_t theirs = p & field.mask;
    // Each field is checked in turn. For example, own 0x2002 and peer 0x1002 agree on container
    // 0x2 and both leave video at 0; for audio, 0x2000 is kept over 0x1000, so accepted is 0x2002.
    // With own 0x2 and peer 0x4, the container check fails and Requirement stays unchanged.
    if (field.conflict && mine != 0 && theirs != 0 && mine != theirs) {
      LOG_F(LS_ERROR) << field.conflict;
      return false;
    }
    // A side that leaves a field at 0 takes the other side's choice for that field.
    joined |= mine != 0 ? mine : theirs;
  }
  accepted = joined;
  Requirement = joined;
  return true;
}

uint32_t RERirezaFeature::GetRequiredServices() {
  return 0;
}

bool RERirezaFeature::SetServiceProvider(std::string, void*) {
  return false;
}

bool RERirezaFeature::SupportConcurrent() {
  return false;
}

uint32_t RERirezaFeature::GetUsedStreamType() {
  return 0;
}

void* RERirezaFeature::QueryInterface(std::string) {
  return nullptr;
}

bool RERirezaFeature::GetProperty(std::string&, PMObj&) {
  return false;
}

// -1 tells the caller that the base did not handle the command.
int RERirezaFeature::Command(const std::string&, PMDictionary&, PMCommandHandler*) {
  return -1;
}
