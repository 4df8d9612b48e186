// The desktop feature's answers before anything is built: stream types, services, requirement
// negotiation, video-dimension matching, options, platform facts, the factory and the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PMDesktop/PMDesktopFactory.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_desktop_negotiation_test {

using desktoptest::ConfigSetting;
using desktoptest::FeatureWithBoard;

TEST(PMDesktopNegotiationTest, StreamTypesFollowTheOptionsAndAreNeverNarrowedAgain) {
  struct Case {
    std::vector<unsigned int> options;  // given in turn
    unsigned int requested;
  };
  const Case cases[] = {
      {{}, 0x883},           // HID left out, audio in
      {{0x1}, 0x887},        // peer HID control
      {{0x400}, 0x887},      // peer HID control, version 2
      {{0x1, 0x10}, 0x887},  // a later option word without the HID bits keeps HID
      {{0x2000}, 0x883},     // version 3 does not ask for the channel
      {{0x400, 0x0}, 0x887},
  };
  for (const Case& c : cases) {
    PMDesktop feature;
    for (unsigned int o : c.options)
      feature.SetOptions(o);
    unsigned int types = 0x12345678;
    // The preset shares none of the expected bits' pattern, so each expected word proves
    // OnChannelSetupStart overwrites the whole word rather than adding to it; 0x887 differs from
    // 0x883 only by 0x4, the bit the case notes call HID.
    feature.OnChannelSetupStart(&types);
    EXPECT_EQ(c.requested, types) << "after " << c.options.size() << " option words";
  }
  // A feature whose board has audio off requests 0x881, which is 0x883 without the 0x2 bit, so
  // that bit follows BulletinBoard.Audio rather than the options.
  PMDesktop feature;
  feature.BulletinBoard.Audio = 0;
  unsigned int types = 0;
  feature.OnChannelSetupStart(&types);
  EXPECT_EQ(0x881u, types) << "audio switched off";
  // The answer from setup is kept as given, even with the 0x40 bit that was never requested, and
  // GetUsedStreamType returns it unchanged.
  feature.OnChannelSetupDone(0x8C7);
  EXPECT_EQ(0x8C7u, feature.GetUsedStreamType());
}

// The peer command and data options 0x10 and 0x20 come back as services 0x1000000 and 0x2000000,
// the same bits moved up by 20, and 0x30 gives both; the HID option 0x1 asks for no service.
TEST(PMDesktopNegotiationTest, RequiredServicesFollowPeerCommandAndData) {
  const struct {
    unsigned int options;
    uint32_t services;
  } cases[] = {{0, 0}, {0x10, 0x1000000}, {0x20, 0x2000000}, {0x30, 0x3000000}, {0x1, 0}};
  for (const auto& c : cases) {
    PMDesktop feature;
    feature.SetOptions(c.options);
    EXPECT_EQ(c.services, feature.GetRequiredServices()) << std::hex << c.options;
  }
}

// Each case starts from a fresh feature whose own requirement word is written directly, then
// negotiates one peer word. In every failing case, accepted equals the peer word while the feature
// keeps its own requirement. When both sides succeed, fields join, so 0x2 with 0x1100 gives
// 0x1102. Where the peer leaves a field empty, the own one stands, so 0x1102 against 0x1002 stays
// 0x1102. The peer-only 0x10002002 is kept whole as the requirement but accepted without its
// 0x10000000 bit.
TEST(PMDesktopNegotiationTest, RequirementNegotiation) {
  struct Case {
    const char* name;
    uint32_t own;  // set as the feature's requirement word first (0: none)
    uint32_t peer;
    bool result;
    uint32_t accepted;
    uint32_t requirement;                                         // afterwards
    uint32_t audioCodec;                                          // afterwards
    std::vector<std::pair<const char*, std::string>> properties;  // name, text of the value
    const char* log;
  };
  const Case cases[] = {
      {"same", 0x1000, 0x1000, true, 0x1000, 0x1000, 0, {}, nullptr},
      {"own only audio 0x1000 against 0x2000",
       0x1000,
       0x2000,
       false,
       0x2000,
       0x1000,
       0,
       {},
       "Feature and peer have different audio codec requirement"},
      {"peer only: no audio decoder",
       0,
       0x1000,
       true,
       0x1000,
       0x1000,
       15,
       {{"PM_VSC_VSAudioDecoder_Name", ""}},
       "Feature needs to reconfig video pipeline"},
      {"peer only: muxer and AAC",
       0,
       0x10002002,
       true,
       0x2002,
       0x10002002,
       13,
       {{"PM_VSP_VSMUXER_Name", "VS_Mux_ffmpeg"},
        {"PM_VS_PaceControl_Mode", "1"},
        {"PM_VSP_VSAudioEncoder_Name", "VideoStream_Encoder_Audio_AAC"}},
       "Feature needs to reconfig video pipeline"},
      {"peer only: raw AAC and 0x8000",
       0,
       0xC000,
       true,
       0xC000,
       0xC000,
       16,
       {{"PM_VSP_VSAudioEncoder_Name", "VideoStream_Encoder_Audio_RAW_AAC"}},
       nullptr},
      {"own only",
       0x2,
       0,
       true,
       0x2,
       0x2,
       0,
       {{"PM_VS_PaceControl_Mode", "1"}},
       "Feature has special requirements and need to info peer"},
      {"own MJPEG bit has no effect", 0x4, 0, true, 0x4, 0x4, 0, {}, nullptr},
      {"containers differ",
       0x2,
       0x3,
       false,
       0x3,
       0x2,
       0,
       {},
       "Feature and peer have different container requirement"},
      {"video codecs differ",
       0x100,
       0x200,
       false,
       0x200,
       0x100,
       0,
       {},
       "Feature and peer have different video codec requirement"},
      {"fields joined", 0x2, 0x1100, true, 0x1102, 0x1102, 0, {}, nullptr},
      {"own field stands where both agree", 0x1102, 0x1002, true, 0x1102, 0x1102, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureWithBoard f;
    f.feature.BulletinBoard.PlayerBoard = &f.board;
    f.feature.Requirement = c.own;
    sockettest::LogCapture log(talk_base::LS_INFO);
    // The preset is not a value any case expects, so each case shows SetRequirement writes the
    // accepted word itself.
    unsigned int accepted = 0xdead;
    EXPECT_EQ(c.result, f.feature.SetRequirement(c.peer, accepted));
    EXPECT_EQ(c.accepted, accepted);
    EXPECT_EQ(c.requirement, f.feature.GetRequirement());
    EXPECT_EQ(c.audioCodec, f.feature.BulletinBoard.AudioCodec);
    for (const auto& p : c.properties) {
      ASSERT_TRUE(f.Has(p.first)) << p.first;
      PMObj v = f.Get(p.first);
      // String properties are compared as text, with a null string read as empty, and any other
      // type as an unsigned number, so one table holds both kinds.
      EXPECT_EQ(p.second, v.GetType() == OT_STR ? std::string(v.GetStr() ? v.GetStr() : "")
                                                : std::to_string(static_cast<unsigned int>(v)))
          << p.first;
    }
    // Cases with no expected properties must also leave pace control mode unset, which catches a
    // stray write.
    if (c.properties.empty()) {
      EXPECT_FALSE(f.Has("PM_VS_PaceControl_Mode"));
    }
    if (c.log) {
      // Each log line carries the method's full signature as a prefix, so the count matches only
      // lines from SetRequirement.
      EXPECT_EQ(1, log.Count(std::string("virtual bool PMDesktop::SetRequirement(uint32_t, "
                                         "uint32_t&): ") +
                             c.log));
    }
  }
}

// The same peer word 0x2000 that in the table case (with the default source code) names an AAC
// encoder names none once the platform's audio source code is already 13, and the audio codec
// becomes that 13.
TEST(PMDesktopNegotiationTest, AACEncoderIsLeftOutWhenTheSourceIsAlreadyAAC) {
  FeatureWithBoard f;
  f.feature.BulletinBoard.PlayerBoard = &f.board;
  f.feature.BulletinBoard.AudioSourceCode = 13;
  unsigned int accepted = 0;
  EXPECT_TRUE(f.feature.SetRequirement(0x2000, accepted));
  EXPECT_FALSE(f.Has("PM_VSP_VSAudioEncoder_Name"));
  EXPECT_EQ(13u, f.feature.BulletinBoard.AudioCodec);
}

// Worked cases: a 1920x1080 source into a 1280x1024 view is bound by width, giving 1280 by
// 1920*720/1920... that is, height 1080*1280/1920 = 720. Into 1366x768 it is bound by height,
// giving 768*1920/1080 = 1365.3, so 1365, or 1360 when rounded down to a multiple of 16. A larger
// view never upscales. A view within 50 of the source in both sides keeps the source, even
// unrounded, and writes no log.
TEST(PMDesktopNegotiationTest, MatchVideoDimension) {
  struct Case {
    const char* name;
    uint32_t sourceW, sourceH;
    bool hiDPI;
    bool multipleOf16;
    uint32_t viewW, viewH;
    uint32_t w, h;
    bool logged;  // "before width:" and "Final width:" lines
  };
  const Case cases[] = {
      {"4K capped to the box, then within 50", 3840, 2160, true, true, 1920, 1080, 1920, 1080,
       false},
      {"within 50 keeps the source unrounded", 1366, 768, false, true, 1400, 800, 1366, 768, false},
      {"1280x1024 view", 1920, 1080, false, false, 1280, 1024, 1280, 720, true},
      {"1280x1024 view, multiples of 16", 1920, 1080, false, true, 1280, 1024, 1280, 720, true},
      {"1366x768 view", 1920, 1080, false, false, 1366, 768, 1365, 768, true},
      {"1366x768 view, multiples of 16", 1920, 1080, false, true, 1366, 768, 1360, 768, true},
      {"no upscaling", 1920, 1080, false, false, 2560, 1600, 1920, 1080, true},
      {"4K without the cap fits the view", 3840, 2160, false, false, 1920, 1200, 1920, 1080, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The HiDPI cap is set for one iteration only. With it on, a 3840x2160 source is first brought
    // to the 1920x1080 box, which then lies within 50 of the view.
    ConfigSetting cap(kPMScaleDownHiDPI, PMObj(c.hiDPI));
    pmtest::DesktopFacts facts;
    facts.width = static_cast<float>(c.sourceW);
    facts.height = static_cast<float>(c.sourceH);
    facts.multipleOf16 = c.multipleOf16;
    // A fresh registration per case makes the platform desktop double report this case's width,
    // height and multiple-of-16 answer.
    pmtest::DesktopDoubleRegistration desktops(facts);
    PMDesktop feature;
    feature.SetActAsHost(true);
    sockettest::LogCapture log(talk_base::LS_INFO);
    unsigned int w = c.viewW, h = c.viewH;
    EXPECT_TRUE(feature.MatchVideoDimension(false, &w, &h));
    EXPECT_EQ(c.w, w);
    EXPECT_EQ(c.h, h);
    const std::string sig =
        "virtual bool PMDesktop::MatchVideoDimension(bool, uint32_t*, uint32_t*): ";
    // Both the "before" and "Final" lines appear only when the size is computed from the view; the
    // two within-50 cases log neither.
    EXPECT_EQ(c.logged ? 1 : 0, log.Count(sig + "Final width:" + std::to_string(c.w) +
                                          ", height:" + std::to_string(c.h)));
    EXPECT_EQ(c.logged ? 1 : 0, log.Count(sig + "before width:"));
  }
}

// With the transmitter flag, the board's own 1280x720 replaces the requested 1920x1080 outright.
TEST(PMDesktopNegotiationTest, MatchWithTheTransmittersOwnSize) {
  PMDesktop feature;
  feature.BulletinBoard.VideoWidth = 1280;
  feature.BulletinBoard.VideoHeight = 720;
  sockettest::LogCapture log(talk_base::LS_INFO);
  unsigned int w = 1920, h = 1080;
  EXPECT_TRUE(feature.MatchVideoDimension(true, &w, &h));
  EXPECT_EQ(1280u, w);
  EXPECT_EQ(720u, h);
  EXPECT_EQ(1, log.Count("PMDesktop uses tx resolution as video dimension:(1280,720)"));
}

// As host, the request goes to the sheet as the PM_VS_CONFIG width and height, and the board's
// source size stays as it was.
TEST(PMDesktopNegotiationTest, SetVideoDimensionAsHostAndJoiner) {
  FeatureWithBoard host;
  host.feature.BulletinBoard.PlayerBoard = &host.board;
  host.feature.SetActAsHost(true);  // no platform desktop: only the role
  host.feature.BulletinBoard.VideoWidth = 1920;
  host.feature.BulletinBoard.VideoHeight = 1080;
  sockettest::LogCapture log(talk_base::LS_INFO);
  host.feature.SetVideoDimension(1280, 720);
  EXPECT_EQ(1280u, static_cast<unsigned int>(host.Get("PM_VS_CONFIG_VideoWidth")));
  EXPECT_EQ(720u, static_cast<unsigned int>(host.Get("PM_VS_CONFIG_VideoHeight")));
  EXPECT_EQ(1, log.Count("virtual void PMDesktop::SetVideoDimension(uint32_t, uint32_t): Video "
                         "dim width:1280, height:720"));
  EXPECT_EQ(1920u, host.feature.BulletinBoard.VideoWidth) << "the source size stays";
  // The source's own size removes the request and sets it again.
  host.feature.SetVideoDimension(1920, 1080);
  EXPECT_EQ(1920u, static_cast<unsigned int>(host.Get("PM_VS_CONFIG_VideoWidth")));
  // A width of 0 only removes a request of the source's size.
  host.feature.BulletinBoard.VideoWidth = 0;
  host.feature.BulletinBoard.VideoHeight = 0;
  host.feature.SetVideoDimension(0, 0);
  EXPECT_FALSE(host.Has("PM_VS_CONFIG_VideoWidth"));
  EXPECT_FALSE(host.Has("PM_VS_CONFIG_VideoHeight"));

  // As joiner, the request goes to the board's own size instead, and no config property is
  // written.
  FeatureWithBoard joiner;
  joiner.feature.BulletinBoard.PlayerBoard = &joiner.board;
  joiner.feature.SetVideoDimension(1280, 720);
  EXPECT_EQ(1280u, joiner.feature.BulletinBoard.VideoWidth);
  EXPECT_EQ(720u, joiner.feature.BulletinBoard.VideoHeight);
  // A zero width leaves the joiner's whole size unchanged, so the height stays 720 rather than
  // taking 480.
  joiner.feature.SetVideoDimension(0, 480);
  EXPECT_EQ(720u, joiner.feature.BulletinBoard.VideoHeight);
  EXPECT_FALSE(joiner.Has("PM_VS_CONFIG_VideoWidth"));
}

// With the 0x4000 flag, the field above bit 16 gives the display mode, 3, and the one above bit 20
// gives the view, 2; 0x200 is logged as the audio option.
TEST(PMDesktopNegotiationTest, DisplayViewOptionWritesModeAndView) {
  FeatureWithBoard f;
  f.feature.BulletinBoard.PlayerBoard = &f.board;
  sockettest::LogCapture log(talk_base::LS_INFO);
  f.feature.SetOptions(0x4000 | (3u << 16) | (2u << 20) | 0x200);
  EXPECT_EQ(3u, static_cast<unsigned int>(f.Get("PM_Display_Mode")));
  EXPECT_EQ(2u, static_cast<unsigned int>(f.Get("PM_Display_DisplayViewID")));
  EXPECT_EQ(1, log.Count("Feature DT, displayMode:3, displayViewID:2"));
  EXPECT_EQ(1, log.Count("Set feature option - Option : audio"));

  FeatureWithBoard without;
  without.feature.BulletinBoard.PlayerBoard = &without.board;
  // The same mode and view fields without 0x4000 write no display property.
  without.feature.SetOptions((3u << 16) | (2u << 20));
  EXPECT_FALSE(without.Has("PM_Display_Mode"));
}

// Taking the host role builds a fact-finding desktop, asks it for resolution, audio source code
// and the multiple-of-16 answer in that order, and deletes it before returning.
TEST(PMDesktopNegotiationTest, PlatformFactsAndOwnRequirement) {
  pmtest::DesktopFacts facts;
  facts.width = 1366;
  facts.height = 768;
  facts.audioSource = 13;
  facts.multipleOf16 = true;
  pmtest::DesktopDoubleRegistration desktops(facts);
  FeatureWithBoard f;
  f.feature.SetActAsHost(true);
  EXPECT_EQ(1366u, f.feature.BulletinBoard.VideoWidth);
  EXPECT_EQ(768u, f.feature.BulletinBoard.VideoHeight);
  EXPECT_EQ(13u, f.feature.BulletinBoard.AudioSourceCode);
  EXPECT_EQ(0, desktops.Live()) << "the fact-finding desktop is gone";
  EXPECT_EQ((std::vector<std::string>{"desktop1.GetPlatformInfo(Resolution,true)",
                                      "desktop1.GetPlatformInfo(AudioSourceCode,true)",
                                      "desktop1.GetPlatformInfo(NeedMultipledOf16,false)",
                                      "desktop1.deleted"}),
            desktops.Calls());

  // Unknown answers leave the presets.
  desktops.facts.answerAudioSource = false;
  desktops.facts.answerMultipleOf16 = false;
  PMDesktop other;
  other.SetActAsHost(false);
  EXPECT_EQ(15u, other.BulletinBoard.AudioSourceCode);
  unsigned int w = 1300, h = 1024;
  other.MatchVideoDimension(false, &w, &h);
  EXPECT_EQ(1300u, w) << "no rounding without the platform's word";

  // The own requirement comes from the settings, or the sheet when it has one.
  {
    // The configured requirement 0x1000 becomes the feature's own when the board is set, and it
    // writes the audio decoder name as the negotiation table's 0x1000 case does.
    ConfigSetting own(kPMFeatureRequirement, PMObj(0x1000u));
    FeatureWithBoard g;
    g.feature.SetBulletinBoard(&g.board);
    EXPECT_EQ(0x1000u, g.feature.GetRequirement());
    EXPECT_TRUE(g.Has("PM_VSC_VSAudioDecoder_Name"));
  }
  FeatureWithBoard g;
  // A requirement on the sheet is used instead of the setting, whose default is 0.
  g.sheet()->SetProperty(kPMFeatureRequirement, PMObj(0x2u));
  g.feature.SetBulletinBoard(&g.board);
  EXPECT_EQ(0x2u, g.feature.GetRequirement());
}

// With no desktop double registered, taking the host role finds no platform desktop, so the preset
// width 7 is kept.
TEST(PMDesktopNegotiationTest, WithoutPlatformDesktopTheFactsStay) {
  PMDesktop feature;
  feature.BulletinBoard.VideoWidth = 7;
  feature.SetActAsHost(true);
  EXPECT_EQ(7u, feature.BulletinBoard.VideoWidth);
}

// The factory's support options 19767 are 0x4D37, the same value as the default
// PM_Desktop_SupportOptions setting read below.
TEST(PMDesktopNegotiationTest, FactoryAndSettings) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  RERirezaFeature* feature =
      static_cast<RERirezaFeature*>(registry->CreateFacility("PM_Feature_Desktop"));
  ASSERT_NE(nullptr, feature);
  EXPECT_EQ("PM_Feature_Desktop", feature->GetName());
  EXPECT_EQ(0u, feature->GetCategory());
  EXPECT_TRUE(feature->SupportConcurrent());
  EXPECT_EQ(2u, feature->GetDefaultOptions());
  EXPECT_EQ(19767u, feature->GetSupportOptions());
  delete feature;
  // The desktop factory returns null for a name it does not make, but it is also the registry's
  // factory for PM_Feature_PushDesktop.
  EXPECT_EQ(nullptr, PMDesktopFactory::g_DesktopFactory.CreateFacility("PM_Feature_Camera"));
  EXPECT_EQ(&PMDesktopFactory::g_DesktopFactory,
            registry->GetFacilityFactory("PM_Feature_PushDesktop"));

  PMDesktopConfiguration& config = PMDesktopConfiguration::g_DesktopConfig;
  EXPECT_EQ(0u, config.GetUInt("PM_Feature_Requirement"));
  EXPECT_TRUE(config.GetFlag("PM_Desktop_Reconstruct"));
  EXPECT_EQ(0x4D37u, config.GetUInt("PM_Desktop_SupportOptions"));
  EXPECT_FALSE(config.GetFlag("PM_VS_Scale_Down_HiDPI"));
  EXPECT_EQ(1920u, config.GetUInt("PM_VS_Scale_Down_HiDPI_Width"));
  EXPECT_EQ(1080u, config.GetUInt("PM_VS_Scale_Down_HiDPI_Height"));
  EXPECT_EQ(0u, config.GetUInt("PM_AUDIOINPUTOUTPUT_CONFIG_UAC_Index"));
  {
    // A feature made while the setting is 0x37 reports 0x37, so GetSupportOptions follows the
    // setting rather than a fixed value.
    ConfigSetting options(kPMDesktopSupportOptions, PMObj(0x37u));
    PMDesktop d;
    EXPECT_EQ(0x37u, d.GetSupportOptions());
  }
}

}  // namespace pm_desktop_negotiation_test
