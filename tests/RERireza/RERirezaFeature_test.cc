/*
 * Tests the per-feature bulletin board's defaults and the base RERirezaFeature, driven through the
 * RecordingFeature subclass. SetOptions turns option bits into board flags and log lines.
 * SetRequirement settles the feature's own requirement against the peer's and writes pipeline
 * choices into the player board's property sheet. The remaining tests cover video and display-view
 * dimensions and the base class's default answers. The notification manager is process-wide, so a
 * frame-rate post changes every board built after it, and the kFlags table lets a test check all
 * eight-bit flags of one board in a single loop.
 */
#include "RERireza/RERirezaFeature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace re_rireza_feature_test {

using featuretest::RecordingFeature;
using sockettest::LogCapture;

// A field of the board that an option bit sets.
typedef uint8_t PMFeatureBulletinBoard::*Flag;

// The eight-bit flags of a board, in declaration order, to compare whole boards.
const Flag kFlags[] = {
    &PMFeatureBulletinBoard::PeerHIDControl,
    &PMFeatureBulletinBoard::LipSync,
    &PMFeatureBulletinBoard::SpecifyUnicode,
    &PMFeatureBulletinBoard::PeerCommand,
    &PMFeatureBulletinBoard::PeerData,
    &PMFeatureBulletinBoard::HeadingVideoFrame,
    &PMFeatureBulletinBoard::Audio,
    &PMFeatureBulletinBoard::PeerHIDControlV2,
    &PMFeatureBulletinBoard::PeerHIDControlV3,
    &PMFeatureBulletinBoard::PeerHIDControlV4,
    &PMFeatureBulletinBoard::PeerHIDControlV5,
    &PMFeatureBulletinBoard::InitAudioSuspend,
    &PMFeatureBulletinBoard::SelfConfigAVStream,
    &PMFeatureBulletinBoard::RtspSpecialMode,
};

// Wraps the value under "VALUE", the payload shape the frame-rate listener reads, as the
// configuration tests' own Post does.
void PostVideoFPS(const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification("PM_Feature_Video_FPS", &payload);
}

// Checks a freshly built board: of the flags in kFlags only LipSync and Audio start at 1, and
// VideoFPS is 35 when no usable frame-rate setting has been posted.
TEST(PMFeatureBulletinBoard, Defaults) {
  PMFeatureBulletinBoard board;
  EXPECT_EQ(nullptr, board.PlayerBoard);
  for (Flag flag : kFlags) {
    const bool on_by_default =
        flag == &PMFeatureBulletinBoard::LipSync || flag == &PMFeatureBulletinBoard::Audio;
    EXPECT_EQ(on_by_default ? 1 : 0, board.*flag);
  }
  EXPECT_EQ(1u, board.EncoderMode);
  EXPECT_EQ(1u, board.AudioReceiveMode);
  EXPECT_EQ(0u, board.VideoWidth);
  EXPECT_EQ(0u, board.VideoHeight);
  EXPECT_EQ(0u, board.DisplayViewWidth);
  EXPECT_EQ(0u, board.DisplayViewHeight);
  EXPECT_EQ(0, board.AudioFrame1024);
  EXPECT_EQ(35u, board.VideoFPS);
  EXPECT_EQ(15u, board.AudioSourceCode);
  EXPECT_EQ(0u, board.AudioCodec);
}

TEST(PMFeatureBulletinBoard, FrameRateSettingAffectsLaterBoards) {
  // Each board reads the setting when it is built, so this one keeps 35 whatever is posted
  // afterwards.
  PMFeatureBulletinBoard before;
  PostVideoFPS(PMObj(25));
  PMFeatureBulletinBoard after;
  PostVideoFPS(PMObj("fast"));  // not a number: as if unset
  PMFeatureBulletinBoard text;
  // An out-of-range rate is also treated as unset: boards built after it get 35, which leaves
  // later tests in the process with the default.
  PostVideoFPS(PMObj(999));
  PMFeatureBulletinBoard unset;

  EXPECT_EQ(35u, before.VideoFPS);
  EXPECT_EQ(25u, after.VideoFPS);
  EXPECT_EQ(35u, text.VideoFPS);
  EXPECT_EQ(35u, unset.VideoFPS);
}

// One bit per row. Every other flag is checked to be 0, so each of these bits sets exactly one
// flag and writes exactly one option line.
TEST(RERirezaFeature, SetOptionsSetsOneFlagPerBitAndLogsIt) {
  struct Row {
    uint32_t bit;
    Flag flag;
    const char* text;
  };
  const Row rows[] = {
      {0x1, &PMFeatureBulletinBoard::PeerHIDControl, "Peer HID Control"},
      {0x400, &PMFeatureBulletinBoard::PeerHIDControlV2, "Peer HID Control - version 2"},
      {0x2000, &PMFeatureBulletinBoard::PeerHIDControlV3, "Peer HID Control - version 3"},
      {0x8000, &PMFeatureBulletinBoard::PeerHIDControlV4, "Peer HID Control - version 4"},
      {0x40, &PMFeatureBulletinBoard::PeerHIDControlV5, "Peer HID Control - version 5"},
      {0x2, &PMFeatureBulletinBoard::LipSync, "Lip Sync"},
      {0x4, &PMFeatureBulletinBoard::SpecifyUnicode, "Specify unicode"},
      {0x10, &PMFeatureBulletinBoard::PeerCommand, "Peer Command"},
      {0x20, &PMFeatureBulletinBoard::PeerData, "Peer Data"},
      {0x100, &PMFeatureBulletinBoard::HeadingVideoFrame, "Heading video frame"},
      {0x200, &PMFeatureBulletinBoard::Audio, "audio"},
      {0x1000000, &PMFeatureBulletinBoard::InitAudioSuspend, "init audio suspend"},
      {0x800, &PMFeatureBulletinBoard::SelfConfigAVStream, "Self config av stream"},
      {0x1000, &PMFeatureBulletinBoard::RtspSpecialMode, "Rtsp Special Mode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    RecordingFeature feature;
    // LipSync and Audio start at 1: clear them so that the bit's own effect shows.
    feature.BulletinBoard.LipSync = 0;
    feature.BulletinBoard.Audio = 0;
    LogCapture log;
    feature.SetOptions(row.bit);

    // The stored option word is exactly the word passed in, not merged with earlier calls.
    EXPECT_EQ(row.bit, feature.GetOptions());
    for (Flag flag : kFlags)
      EXPECT_EQ(flag == row.flag ? 1 : 0, feature.BulletinBoard.*flag);
    // None of these bits moves the two mode fields; only 0x80 and 0x8 do, in the next test.
    EXPECT_EQ(1u, feature.BulletinBoard.EncoderMode);
    EXPECT_EQ(1u, feature.BulletinBoard.AudioReceiveMode);
    // Logged once, after the operation's signature.
    EXPECT_EQ(1, log.Count(std::string("RERirezaFeature::SetOptions(unsigned int): Set feature "
                                       "option - Option : ") +
                           row.text));
    // This shorter pattern also matches any other option line, so a count of one proves nothing
    // else was logged.
    EXPECT_EQ(1, log.Count("Set feature option - Option : "));
  }
}

TEST(RERirezaFeature, SetOptionsEncoderAudioReceiveModeAndNoClearing) {
  RecordingFeature feature;
  LogCapture log;
  // Worked case: 0x80 sets EncoderMode to 2 and logs its own line, 0x8 sets AudioReceiveMode to 2
  // without a line, and 0x1 sets PeerHIDControl with a line, giving two option lines in all.
  feature.SetOptions(0x80 | 0x8 | 0x1);
  EXPECT_EQ(2u, feature.BulletinBoard.EncoderMode);
  EXPECT_EQ(2u, feature.BulletinBoard.AudioReceiveMode);
  EXPECT_EQ(1, log.Count("Set feature option - Option : Mutilthread encoder"));
  // Option 0x8 sets no flag and logs nothing of its own.
  EXPECT_EQ(2, log.Count("Set feature option - Option : "));

  // Zero replaces the stored word. Flags and EncoderMode keep their earlier values, but
  // AudioReceiveMode drops back to 1, so it follows each call's bits.
  feature.SetOptions(0);
  EXPECT_EQ(0u, feature.GetOptions());
  EXPECT_EQ(1, feature.BulletinBoard.PeerHIDControl) << "flags are never cleared";
  EXPECT_EQ(2u, feature.BulletinBoard.EncoderMode);
  EXPECT_EQ(1u, feature.BulletinBoard.AudioReceiveMode);
}

// One negotiation: the feature's own requirement against the peer's.
struct RequirementRow {
  const char* name;
  uint32_t own;
  uint32_t peer;
  bool fits;
  uint32_t accepted;
  uint32_t requirement;  // afterwards; kUnchanged when it must keep its earlier value
  const char* log_text;  // expected once, or null
};
// Preset into Requirement before each call, so a row can tell whether SetRequirement wrote the
// field at all.
const uint32_t kUnchanged = 0x5A5A0000;

TEST(RERirezaFeature, SetRequirementCases) {
  // Worked rows: own 0x0100 with peer 0x1002 fits and joins to 0x1102; own 0x2000 with peer 0x1000
  // keeps the feature's 0x2000. Equal low halves fit with the low half accepted, and Requirement
  // is left untouched.
  const RequirementRow rows[] = {
      {"equal low halves", 0x0102, 0xABCD0102, true, 0x0102, kUnchanged, nullptr},
      {"feature has none: the peer's whole word", 0, 0x10002, true, 0x2, 0x10002,
       "SetRequirement(unsigned int, unsigned int&): Feature needs to reconfig video pipeline"},
      {"containers differ", 0x0102, 0x0201, false, 0x0201, kUnchanged,
       "SetRequirement(unsigned int, unsigned int&): Feature and peer have different container "
       "requirement"},
      {"video codecs differ", 0x0100, 0x0200, false, 0x0200, kUnchanged,
       "Feature and peer have different video codec requirement"},
      {"fields joined", 0x0100, 0x1002, true, 0x1102, 0x1102, nullptr},
      {"same container, peer adds audio", 0x0002, 0x2002, true, 0x2002, 0x2002, nullptr},
      {"audio choices differ: the feature's stands", 0x2000, 0x1000, true, 0x2000, 0x2000, nullptr},
      {"peer has none: the feature's", 0x0006, 0, true, 0x0006, kUnchanged,
       "SetRequirement(unsigned int, unsigned int&): Feature has special requirements and need "
       "to info peer"},
  };
  for (const RequirementRow& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingFeature feature;
    feature.own_requirement = row.own;
    feature.Requirement = kUnchanged;
    LogCapture log;
    // Preset to all ones so that every row proves the accepted word is actually written.
    unsigned int accepted = 0xFFFFFFFF;
    EXPECT_EQ(row.fits, feature.SetRequirement(row.peer, accepted));
    EXPECT_EQ(row.accepted, accepted);
    EXPECT_EQ(row.requirement, feature.Requirement);
    // Rows with a null text check no log line; the rest expect their line exactly once.
    if (row.log_text) {
      EXPECT_EQ(1, log.Count(row.log_text));
    }
  }
}

// The pipeline choices that a negotiation writes into the player board's sheet.
class RequirementProperties : public ::testing::Test {
 protected:
  // The player board gets its own sheet and is attached through SetBulletinBoard, so the
  // negotiation has somewhere to write its choices.
  RequirementProperties() {
    board_.PropertySheet = new PMPropertySheet();
    feature_.SetBulletinBoard(&board_);
  }

  // The sheet's value of |name| as text, or "<absent>".
  std::string Property(const char* name) {
    // The kind is encoded as a prefix so a row compares one string. "str:" with nothing after it
    // means an empty name was written, which differs from "<absent>".
    PMObj value;
    if (!board_.PropertySheet->GetProperty(name, value))
      return "<absent>";
    if (value.GetType() == OT_U32)
      return "u32:" + std::to_string(static_cast<unsigned int>(value));
    return value.GetType() == OT_STR ? std::string("str:") + value.GetStr() : "<other kind>";
  }

  RERirezaBulletinBoard board_;
  RecordingFeature feature_;
  unsigned int accepted_ = 0;
};

TEST_F(RequirementProperties, PeerAsksForTheMuxer) {
  // Peer bit 0x2 alone picks the ffmpeg muxer and pace-control mode 1, and leaves the audio codec
  // at 0.
  ASSERT_TRUE(feature_.SetRequirement(0x2, accepted_));
  EXPECT_EQ("str:VS_Mux_ffmpeg", Property("PM_VSP_VSMUXER_Name"));
  EXPECT_EQ("u32:1", Property("PM_VS_PaceControl_Mode"));
  EXPECT_EQ(0u, feature_.BulletinBoard.AudioCodec);
}

TEST_F(RequirementProperties, PeerAsksForAudioChoices) {
  struct Row {
    uint32_t peer;
    uint32_t audio_source;
    const char* encoder;
    const char* decoder;
    uint32_t codec;
  };
  // With audio source 13 the AAC row writes no encoder yet still sets codec 13. Row 0x1000 writes
  // an empty decoder name and codec 15.
  const Row rows[] = {
      {0x2000, 15, "str:VideoStream_Encoder_Audio_AAC", "<absent>", 13},
      {0x2000, 13, "<absent>", "<absent>", 13},  // the source delivers AAC already
      {0x4000, 15, "str:VideoStream_Encoder_Audio_RAW_AAC", "<absent>", 0},
      {0x1000, 15, "<absent>", "str:", 15},
      {0x8000, 15, "<absent>", "<absent>", 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peer);
    // One fixture serves every row, so the names and the codec are cleared first to keep one row's
    // writes from showing in the next.
    board_.PropertySheet->RemoveProperty("PM_VSP_VSAudioEncoder_Name");
    board_.PropertySheet->RemoveProperty("PM_VSC_VSAudioDecoder_Name");
    feature_.BulletinBoard.AudioCodec = 0;
    feature_.BulletinBoard.AudioSourceCode = row.audio_source;
    ASSERT_TRUE(feature_.SetRequirement(row.peer, accepted_));
    EXPECT_EQ(row.encoder, Property("PM_VSP_VSAudioEncoder_Name"));
    EXPECT_EQ(row.decoder, Property("PM_VSC_VSAudioDecoder_Name"));
    EXPECT_EQ(row.codec, feature_.BulletinBoard.AudioCodec);
    EXPECT_EQ("<absent>", Property("PM_VSP_VSMUXER_Name"));
  }
}

TEST_F(RequirementProperties, FeatureAsksForPaceControlAndMJPEG) {
  // Own requirement 0x6 against a peer with none selects pace control and the MJPEG encoder,
  // writes an empty filter name and no muxer.
  feature_.own_requirement = 0x6;
  ASSERT_TRUE(feature_.SetRequirement(0, accepted_));
  EXPECT_EQ("u32:1", Property("PM_VS_PaceControl_Mode"));
  EXPECT_EQ("str:VideoStream_Encoder_Video_MJPEG", Property("PM_VSP_VSVideoEncoder_Name"));
  EXPECT_EQ("str:", Property("PM_VSP_VSPFilter_Name"));
  EXPECT_EQ("<absent>", Property("PM_VSP_VSMUXER_Name"));
}

TEST(RERirezaFeature, RequirementWithoutAPlayerBoardWritesNoProperties) {
  // Without any player board, and then with one that has no sheet, negotiation still succeeds; the
  // codec choice still lands on the feature's own board.
  RecordingFeature feature;
  unsigned int accepted = 0;
  EXPECT_TRUE(feature.SetRequirement(0x2 | 0x2000 | 0x1000, accepted));
  EXPECT_EQ(15u, feature.BulletinBoard.AudioCodec);
  RERirezaBulletinBoard no_sheet;
  feature.SetBulletinBoard(&no_sheet);
  feature.own_requirement = 0x6;
  EXPECT_TRUE(feature.SetRequirement(0, accepted));
}

TEST(RERirezaFeature, VideoAndDisplayViewDimensions) {
  RecordingFeature feature;
  feature.SetVideoDimension(1920, 1080);
  // A zero width is ignored: the earlier 1920x1080 stays as the default dimension.
  feature.SetVideoDimension(0, 720);
  unsigned int width = 0;
  unsigned int height = 0;
  feature.GetDefaultVideoDimension(&width, &height);
  EXPECT_EQ(1920u, width);
  EXPECT_EQ(1080u, height);

  // Without a display view nothing is refitted.
  feature.SetDisplayViewDimension(0, 480);
  feature.RecalVideoDimension();
  EXPECT_EQ(0u, feature.BulletinBoard.DisplayViewHeight);
  EXPECT_EQ(1920u, feature.BulletinBoard.VideoWidth);

  feature.SetDisplayViewDimension(1280, 720);
  // With a 1280x720 view set, the refit replaces the video size with the view's.
  feature.RecalVideoDimension();
  EXPECT_EQ(1280u, feature.BulletinBoard.VideoWidth);
  EXPECT_EQ(720u, feature.BulletinBoard.VideoHeight);

  width = 640;
  height = 360;
  // With false the outputs are left as they were; with true they receive the board's current video
  // size.
  EXPECT_FALSE(feature.MatchVideoDimension(false, &width, &height));
  EXPECT_EQ(640u, width);
  EXPECT_TRUE(feature.MatchVideoDimension(true, &width, &height));
  EXPECT_EQ(1280u, width);
  EXPECT_EQ(720u, height);
}

// Calls qualified with RERirezaFeature:: skip RecordingFeature's overrides and reach the base's
// default answers.
TEST(RERirezaFeature, BaseAnswersNotSupported) {
  RecordingFeature feature;
  RERirezaBulletinBoard board;
  LogCapture log;
  feature.SetBulletinBoard(&board);
  EXPECT_EQ(&board, feature.BulletinBoard.PlayerBoard);
  // SetBulletinBoard also records the player board on the feature's board and logs one line.
  EXPECT_EQ(1, log.Count("BulletinBoard:"));

  PMDictionary args;
  std::string property = "any";
  PMObj value;
  EXPECT_FALSE(feature.RERirezaFeature::Restart());
  EXPECT_FALSE(feature.RERirezaFeature::Restart(nullptr, true));
  EXPECT_EQ(0u, feature.RERirezaFeature::GetRequiredServices());
  EXPECT_FALSE(feature.RERirezaFeature::SetServiceProvider("PMCom_CommandService", &args));
  EXPECT_FALSE(feature.RERirezaFeature::SupportConcurrent());
  EXPECT_EQ(0u, feature.RERirezaFeature::GetUsedStreamType());
  EXPECT_EQ(nullptr, feature.RERirezaFeature::QueryInterface("anything"));
  EXPECT_FALSE(feature.RERirezaFeature::GetProperty(property, value));
  EXPECT_EQ(-1, feature.RERirezaFeature::Command("cmd", args, nullptr));
  // Name and category come from RecordingFeature, not the base class.
  EXPECT_EQ("PM_Feature_Test", feature.GetName());
  EXPECT_EQ(77u, feature.GetCategory());
}

}  // namespace re_rireza_feature_test
