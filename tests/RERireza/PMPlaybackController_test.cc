/*
 * Tests for PMPlaybackController's own behaviour, driven with no execution thread. Init copies the
 * player's bulletin board and registers the feature with FacilityManager. The three authentication
 * hooks fill, adopt and check the request and response records. Command is passed along the
 * features in name order, Stop closes the hub before stopping the feature, and an uninitialised
 * controller answers with its defaults. Each fixture test calls Make first, so the log it checks
 * holds only what happened after Init.
 */
#include "RERireza/PMPlaybackController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pm_playback_controller_test {

using featuretest::CallLog;
using featuretest::RecordingDelegate;
using featuretest::RecordingFeature;
using featuretest::TestController;
using sockettest::LogCapture;

// Short names for the controller's nested request and response records, which the three hooks read
// and write.
typedef PMPlaybackController::AuthRequestType AuthRequest;
typedef PMPlaybackController::AuthResponseType AuthResponse;

// A controller made for |featureId| around a feature it owns, from a player board with device
// id 0x12345.
class ControllerTest : public ::testing::Test {
 protected:
  // The device id is wider than 16 bits; the hook tests expect only its low half, 0x2345, in the
  // records.
  ControllerTest() {
    player_board_.DeviceID = 0x12345;
    player_board_.SetHostName("host");
  }

  // The GUI delegate is set before Init because Init asks it whether the feature may start. No
  // thread is passed, so every hook under test runs on the test's own thread.
  void Make(uint32_t featureId, const std::string& name = "PBC_Test") {
    feature_ = new RecordingFeature(&log_);
    controller_.SetGUIDelegate(&gui_);
    ASSERT_TRUE(controller_.Init(nullptr, feature_, featureId, &player_board_, false));
    controller_.SetName(name);
    // Take empties the log, so later checks see only post-Init calls; init_calls_ keeps what Init
    // itself asked.
    init_calls_ = log_.Take();
  }

  AuthRequest Request() {
    Broker_MSG_Auth message;
    message.Clear();
    // Whatever the hook leaves alone keeps this pattern.
    std::memset(&message.Payload, 0xAA, sizeof(message.Payload));
    return message.Payload.AuthRequest;
  }

  // A request of a 1280x720 requester with the given wishes.
  AuthRequest CheckedRequest(uint32_t requirements,
                             uint32_t options,
                             uint8_t options_default,
                             uint8_t use_server_size) {
    // Built on Request, so every field not set below still carries the 0xAA pattern.
    AuthRequest request = Request();
    request.FeatureRequirements = requirements;
    request.FeatureOptions = options;
    request.FeatureOptionsDefault = options_default;
    request.UsingServerVideoDim = use_server_size;
    request.VideoWidth = 1280;
    request.VideoHeight = 720;
    return request;
  }

  // Cleared and not patterned, so a zero field means the controller wrote nothing there.
  AuthResponse Response() {
    Broker_MSG_Auth message;
    message.Clear();
    return message.Payload.AuthResponse;
  }

  // The board copy's value of |name| as text, or "<absent>".
  std::string Property(const char* name) {
    PMObj value;
    // Reads the controller's board copy, not player_board_. A missing key maps to "<absent>" so it
    // compares like any other value.
    if (!controller_.GetBulletinBoard()->PropertySheet->GetProperty(name, value))
      return "<absent>";
    return value.ToStr();
  }

  CallLog log_;
  std::vector<std::string> init_calls_;  // what Init asked
  RecordingDelegate gui_{&log_};
  RERirezaBulletinBoard player_board_;
  RecordingFeature* feature_ = nullptr;  // owned by the controller
  TestController controller_;
  BelongingsRecord record_;
};

TEST_F(ControllerTest, InitCopiesTheBoardWithASheetOfItsOwnAndRegistersTheFeature) {
  PMPropertySheet player_sheet;
  player_board_.PropertySheet = &player_sheet;
  LogCapture log;
  Make(1);
  // Detaches the local sheet so the fixture's board does not point at it after the test returns.
  // The copy checked below must have its own sheet.
  player_board_.PropertySheet = nullptr;

  RERirezaBulletinBoard* copy = controller_.GetBulletinBoard();
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(&player_board_, copy);
  EXPECT_EQ(0x12345u, copy->DeviceID);
  EXPECT_EQ("host", copy->GetHostName());
  ASSERT_NE(nullptr, copy->PropertySheet);
  EXPECT_NE(&player_sheet, copy->PropertySheet);
  // Init logs exactly one line naming its board member.
  EXPECT_EQ(1, log.Count("PMPlaybackController::m_pBulletinBoard"));
  EXPECT_EQ(std::vector<std::string>{"gui.CanFeatureStart:PM_Feature_Test"}, init_calls_);
  EXPECT_EQ(feature_, FacilityManager::GetFacilityManager()->GetFacility("PM_Feature_Test"));
  // Looking up the number 77 reaches the same feature as the name lookup, so both keys are
  // registered.
  EXPECT_EQ(feature_, FacilityManager::GetFacilityManager()->GetFacility(77));
  EXPECT_EQ(feature_, controller_.GetFeature());
  EXPECT_EQ(feature_, controller_.GetFeature("PM_Feature_Test"));
  EXPECT_EQ(nullptr, controller_.GetFeature("PM_Feature_Other"));
}

// A GUI refusal makes Init fail and log why, and nothing is registered. The feature is still
// deleted exactly once by the time the controller's scope has ended.
TEST(PMPlaybackController, GuiRefusalRegistersNothingAndTheFeatureGoesWithTheController) {
  CallLog log;
  RecordingDelegate gui(&log);
  gui.allow = false;
  LogCapture lines;
  {
    TestController controller;
    controller.SetGUIDelegate(&gui);
    EXPECT_FALSE(controller.Init(nullptr, new RecordingFeature(&log), 1, nullptr, false));
    EXPECT_EQ(1, lines.Count("GUI prevent the feature from starting"));
    EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("PM_Feature_Test"));
  }
  EXPECT_EQ((std::vector<std::string>{"gui.CanFeatureStart:PM_Feature_Test", "feature.deleted"}),
            log.Take());
}

// Registration is first come: the second same-named feature never takes the entry, and its
// destruction does not remove the first one's.
TEST(PMPlaybackController, DestructionWithdrawsOnlyItsOwnRegistration) {
  CallLog log;
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  TestController first;
  RecordingFeature* first_feature = new RecordingFeature(&log);
  ASSERT_TRUE(first.Init(nullptr, first_feature, 1, nullptr, false));
  {
    // A second session's feature of the same name cannot take the entry, and must not remove
    // the first one's when it goes.
    TestController second;
    ASSERT_TRUE(second.Init(nullptr, new RecordingFeature(&log), 1, nullptr, false));
  }
  EXPECT_EQ(first_feature, facilities->GetFacility("PM_Feature_Test"));
  {
    // A feature that may run more than once is never registered.
    TestController concurrent;
    RecordingFeature* feature = new RecordingFeature(&log, "PM_Feature_Concurrent");
    feature->concurrent = true;
    // Init still succeeds for a concurrent feature, even though nothing is registered for it.
    ASSERT_TRUE(concurrent.Init(nullptr, feature, 0x80, nullptr, false));
    EXPECT_EQ(nullptr, facilities->GetFacility("PM_Feature_Concurrent"));
  }
  EXPECT_EQ(first_feature, facilities->GetFacility("PM_Feature_Test"));
}

// Some ids map to themselves (1, 2, 4, 0x40, 0x100) and some are remapped (8 to 4, 0x800 to 0x200,
// 0x1000 to 0x400). Any other value, including the combination 0x3, 0x80, 0x200 and 0, requests
// nothing.
TEST_F(ControllerTest, AuthStartMapsTheFeatureId) {
  struct Row {
    uint32_t feature_id;
    uint32_t requested;
  };
  const Row rows[] = {{0x1, 0x1},   {0x2, 0x2},     {0x4, 0x4},     {0x8, 0x4},
                      {0x40, 0x40}, {0x100, 0x100}, {0x800, 0x200}, {0x1000, 0x400},
                      {0x80, 0},    {0x3, 0},       {0x200, 0},     {0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.feature_id);
    TestController controller;
    // No GUI delegate is set here, and Init still succeeds.
    ASSERT_TRUE(controller.Init(nullptr, new RecordingFeature(), row.feature_id, nullptr, false));
    AuthRequest request = Request();
    controller.OnAuthStart(&record_, &request);
    EXPECT_EQ(row.requested, request.RequestFeature);
  }
}

TEST_F(ControllerTest, AuthStartAppliesTheOptionMask) {
  struct Row {
    uint32_t support;
    uint32_t mask;
    uint32_t options;
  };
  // The options sent are (support & mask & 0xFFFF) | (mask & 0xFFFF0000). With mask 0x3000F the
  // low part is 0xA5A5 & 0xF = 0x5 and the high part is 0x30000, giving 0x30005.
  const Row rows[] = {
      {0x0000A5A5, 0xFFFF, 0xA5A5},    // the feature's low half unchanged
      {0x1000A5A5, 0xFFFF, 0xA5A5},    // its high half never travels
      {0x0000A5A5, 0x30000, 0x30000},  // the mask's high half whatever the feature supports
      {0x0000A5A5, 0x3000F, 0x30005},  // both
      {0x0000A5A5, 0, 0},
  };
  Make(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mask);
    feature_->support_options = row.support;
    record_.FeatureOptionMask = row.mask;
    AuthRequest request = Request();
    controller_.OnAuthStart(&record_, &request);
    EXPECT_EQ(row.options, request.FeatureOptions);
    EXPECT_EQ(0, request.FeatureOptionsDefault);
  }
}

TEST_F(ControllerTest, AuthStartFillsTheRequest) {
  // The 200-character name overflows PBCName: 127 'P's and a terminating NUL are expected.
  Make(1, std::string(200, 'P'));
  feature_->own_requirement = 0x1102;
  // 0x11280 keeps its low 16 bits, 0x1280; likewise device id 0x12345 arrives as 0x2345.
  feature_->SetVideoDimension(0x11280, 720);  // wider than the field: cut to the low 16 bits
  AuthRequest request = Request();
  controller_.OnAuthStart(&record_, &request);

  EXPECT_EQ(0x1102u, request.FeatureRequirements);
  EXPECT_EQ(0x1280, request.VideoWidth);
  EXPECT_EQ(720, request.VideoHeight);
  EXPECT_EQ(0, request.UsingServerVideoDim);
  EXPECT_EQ(0x2345, request.DeviceID);
  // PeerName is zeroed over its whole length, not just its first byte.
  EXPECT_EQ(std::string(sizeof(request.PeerName), '\0'),
            std::string(request.PeerName, sizeof(request.PeerName)));
  EXPECT_EQ(std::string(127, 'P') + '\0', std::string(request.PBCName, sizeof(request.PBCName)));
  // Fields the hook does not fill keep what they held.
  EXPECT_EQ(static_cast<char>(0xAA), request.UserName[0]);
  EXPECT_EQ(0xAAAAAAAAu, request.DefaultFeature);
}

TEST_F(ControllerTest, AuthStartTakesTheRecordsDisplaySettings) {
  struct Row {
    const char* name;
    PMDictionary properties;
    uint16_t width;
    uint16_t height;
    uint8_t use_tx;
  };
  PMDictionary both;
  both["PM_Display_Width"] = PMObj(1280u);
  both["PM_Display_Height"] = PMObj(720);
  both["PM_Display_UseTxResolution"] = PMObj(true);
  PMDictionary width_only;
  width_only["PM_Display_Width"] = PMObj(1280u);
  PMDictionary texts;
  texts["PM_Display_Width"] = PMObj("1280");
  texts["PM_Display_Height"] = PMObj("720");
  texts["PM_Display_UseTxResolution"] = PMObj("yes");
  // Width and height override the feature's 1920x1080 only as a pair of numbers. A lone width or
  // text values leave the size and UseTxResolution at the feature's own.
  const Row rows[] = {
      {"none", PMDictionary(), 1920, 1080, 0},
      {"both", both, 1280, 720, 1},
      {"a width without a height", width_only, 1920, 1080, 0},
      {"texts", texts, 1920, 1080, 0},
  };
  Make(1);
  feature_->SetVideoDimension(1920, 1080);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    record_.Properties = row.properties;
    AuthRequest request = Request();
    controller_.OnAuthStart(&record_, &request);
    EXPECT_EQ(row.width, request.VideoWidth);
    EXPECT_EQ(row.height, request.VideoHeight);
    EXPECT_EQ(row.use_tx, request.UsingServerVideoDim);
  }
}

TEST_F(ControllerTest, AuthDoneAdoptsTheAnswer) {
  Make(1);
  feature_->own_requirement = 0x0100;
  feature_->SetVideoDimension(800, 600);
  AuthResponse response = Response();
  // The response packs width in the high 16 bits and height in the low 16: 1920 << 16 | 1080.
  response.VideoWidthHeight = (1920u << 16) | 1080u;
  response.FeatureRequirements = 0x1002;
  response.FeatureOptions = 0x80 | 0x1;
  LogCapture log;
  controller_.OnAuthDone(&record_, &response);

  EXPECT_EQ(1920u, feature_->BulletinBoard.VideoWidth);
  EXPECT_EQ(1080u, feature_->BulletinBoard.VideoHeight);
  EXPECT_EQ(1, log.Count("Authentication - Video Resolution: Using peer's resolution 1920 x 1080"));
  EXPECT_EQ(0x81u, feature_->GetOptions());
  EXPECT_EQ(2u, feature_->BulletinBoard.EncoderMode);
  // The peer's requirement bits are ORed into the feature's own: 0x0100 | 0x1002 = 0x1102.
  EXPECT_EQ(0x1102u, feature_->Requirement);
  // 0x100 before, 0x1102 after.
  EXPECT_EQ(std::vector<std::string>{"gui.RequirementChanged:PM_Feature_Test:256:4354"},
            log_.Take());
}

TEST_F(ControllerTest, AuthDoneVideoSizeFallsBackToTheRecordThenToNone) {
  Make(1);
  feature_->SetVideoDimension(800, 600);
  AuthResponse response = Response();
  // An all-zero response with no display properties on the record leaves the feature's size. Since
  // the requirement is unchanged too, the GUI is not told anything.
  controller_.OnAuthDone(&record_, &response);
  EXPECT_EQ(800u, feature_->BulletinBoard.VideoWidth) << "no size anywhere: the feature's stays";
  EXPECT_EQ(600u, feature_->BulletinBoard.VideoHeight);
  EXPECT_TRUE(log_.Take().empty()) << "requirement unchanged: the GUI hears nothing";

  record_.Properties["PM_Display_Width"] = PMObj(1024u);
  record_.Properties["PM_Display_Height"] = PMObj(768u);
  // The same zero response now takes its size from the record's width and height.
  controller_.OnAuthDone(&record_, &response);
  EXPECT_EQ(1024u, feature_->BulletinBoard.VideoWidth);
  EXPECT_EQ(768u, feature_->BulletinBoard.VideoHeight);
}

TEST_F(ControllerTest, AuthDoneCopiesTheDisplaySettings) {
  Make(1);
  // Only the listed display and device keys are copied to the board's sheet; PM_Other is dropped.
  record_.Properties["PM_Display_Mode"] = PMObj(2);
  record_.Properties["PM_Display_DisplayViewID"] = PMObj(3);
  record_.Properties["PM_UVC_Device"] = PMObj("uvc");
  record_.Properties["PM_UAC_Device"] = PMObj("uac");
  record_.Properties["PM_Mirror_Audio_Device"] = PMObj("mirror");
  record_.Properties["PM_Display_VideoChannelRetryForever"] = PMObj(true);
  record_.Properties["PM_Other"] = PMObj(1);
  AuthResponse response = Response();
  controller_.OnAuthDone(&record_, &response);
  EXPECT_EQ("2", Property("PM_Display_Mode"));
  EXPECT_EQ("3", Property("PM_Display_DisplayViewID"));
  EXPECT_EQ("uvc", Property("PM_UVC_Device"));
  EXPECT_EQ("uac", Property("PM_UAC_Device"));
  EXPECT_EQ("mirror", Property("PM_Mirror_Audio_Device"));
  // Only presence is checked, since the text form of the boolean is not fixed by this test.
  EXPECT_NE("<absent>", Property("PM_Display_VideoChannelRetryForever"));
  EXPECT_EQ("<absent>", Property("PM_Other"));

  // "No view" takes the mode away again.
  record_.Properties["PM_Display_NoView"] = PMObj(true);
  // With PM_Display_NoView set, the mode already on the sheet is removed while the view id stays.
  controller_.OnAuthDone(&record_, &response);
  EXPECT_EQ("<absent>", Property("PM_Display_Mode"));
  EXPECT_EQ("3", Property("PM_Display_DisplayViewID"));
}

TEST_F(ControllerTest, PeerRequestCheckAnswersTheRequest) {
  Make(1);
  feature_->own_requirement = 0x0100;
  feature_->support_options = 0x00FF;
  feature_->SetVideoDimension(1920, 1080);
  // The requester wants this side's size (last argument 1) and options 0x30F0F. Against support
  // 0xFF, the low half gives 0x0F0F & 0xFF = 0x0F and the high half 0x30000 passes, so 0x3000F.
  AuthRequest request = CheckedRequest(0x1002, 0x30F0F, 0, 1);
  AuthResponse response = Response();
  bool accept = false;
  controller_.OnPeerRequestCheck(&request, &response, &accept);

  EXPECT_TRUE(accept);
  // The out flag accepts while the record's Accept field stays 0, and Reserved1 is set to 1 in
  // both the accepting and refusing cases.
  EXPECT_EQ(0, response.Accept);
  EXPECT_EQ(0x2345, response.DeviceID);
  EXPECT_EQ(1u, response.Reserved1);
  EXPECT_EQ(0u, response.Reserved2);
  EXPECT_EQ(0x1102u, response.FeatureRequirements);
  // The requester asked for this side's size: the answer and the request carry it.
  EXPECT_EQ((1920u << 16) | 1080u, response.VideoWidthHeight);
  EXPECT_EQ(1920, request.VideoWidth);
  EXPECT_EQ(1080, request.VideoHeight);
  EXPECT_EQ(0x3000Fu, response.FeatureOptions);
  EXPECT_EQ(0x3000Fu, feature_->GetOptions());
  EXPECT_EQ(std::vector<std::string>{"gui.RequirementChanged:PM_Feature_Test:256:4354"},
            log_.Take());
}

TEST_F(ControllerTest, PeerRequestCheckWithTheRequestersSizeAndDefaultOptions) {
  Make(1);
  feature_->default_options = 0x203;
  feature_->SetVideoDimension(1920, 1080);
  // options_default 1 replaces the requested 0xFFFF with the feature's default options.
  // use_server_size 0 makes the feature take the requester's 1280x720 and leaves VideoWidthHeight
  // at 0.
  AuthRequest request = CheckedRequest(0, 0xFFFF, 1, 0);
  AuthResponse response = Response();
  bool accept = false;
  controller_.OnPeerRequestCheck(&request, &response, &accept);

  EXPECT_TRUE(accept);
  EXPECT_EQ(0u, response.VideoWidthHeight);
  EXPECT_EQ(1280, request.VideoWidth);
  EXPECT_EQ(0x203u, request.FeatureOptions) << "the request is rewritten to the defaults";
  EXPECT_EQ(0x203u, response.FeatureOptions);
  EXPECT_EQ(1280u, feature_->BulletinBoard.VideoWidth) << "the feature adopts the request's size";
  EXPECT_EQ(720u, feature_->BulletinBoard.VideoHeight);
}

TEST_F(ControllerTest, PeerRequestCheckRefusesRequirementsThatDoNotFit) {
  Make(1);
  feature_->own_requirement = 0x0102;
  // Requirements 0x0201 against the feature's 0x0102 are refused. The response's requirements and
  // options stay 0 and the feature's options are not set.
  AuthRequest request = CheckedRequest(0x0201, 0xFFFF, 0, 0);
  AuthResponse response = Response();
  bool accept = true;
  controller_.OnPeerRequestCheck(&request, &response, &accept);
  EXPECT_FALSE(accept);
  EXPECT_EQ(1u, response.Reserved1);
  EXPECT_EQ(0u, response.FeatureRequirements);
  EXPECT_EQ(0u, response.FeatureOptions);
  EXPECT_EQ(0u, feature_->GetOptions());
}

// The void* overloads reach the typed hooks: 0x800 still becomes 0x200, and the options 0x4 are
// adopted.
TEST_F(ControllerTest, UntypedHooksReachTheBase) {
  Make(0x800);
  AuthRequest request = Request();
  controller_.OnAuthStart(&record_, static_cast<void*>(&request));
  EXPECT_EQ(0x200u, request.RequestFeature);
  AuthResponse response = Response();
  response.FeatureOptions = 0x4;
  controller_.OnAuthDone(&record_, static_cast<void*>(&response));
  EXPECT_EQ(0x4u, feature_->GetOptions());
  bool accept = false;
  controller_.OnPeerRequestCheck(static_cast<void*>(&request), static_cast<void*>(&response),
                                 &accept);
  EXPECT_TRUE(accept);
}

TEST(PMPlaybackController, CommandGoesToTheFeaturesInKeyOrder) {
  struct Row {
    const char* name;
    std::vector<int> results;  // of features "a", "b", "c"
    bool handled;
    std::vector<std::string> asked;
  };
  // Features are asked in name order. A result of 0 stops the walk as handled and 1 stops it as
  // failed; any other value, such as -1, 7 or -5, passes to the next. When every feature passes,
  // the command fails and a line is logged.
  const Row rows[] = {
      {"first taker succeeds", {-1, 0, 0}, true, {"a.Command:cmd", "b.Command:cmd"}},
      {"first taker fails", {1, 0, 0}, false, {"a.Command:cmd"}},
      {"other values pass on",
       {7, -5, 0},
       true,
       {"a.Command:cmd", "b.Command:cmd", "c.Command:cmd"}},
      {"nobody takes it", {-1, -1, -1}, false, {"a.Command:cmd", "b.Command:cmd", "c.Command:cmd"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CallLog log;
    TestController controller;
    // Entered out of order; walked by name.
    RecordingFeature c(&log, "c"), a(&log, "a"), b(&log, "b");
    a.command_result = row.results[0];
    b.command_result = row.results[1];
    c.command_result = row.results[2];
    controller.AddFeature(&c);
    controller.AddFeature(&a);
    controller.AddFeature(&b);
    LogCapture lines;
    PMDictionary args;
    EXPECT_EQ(row.handled, controller.Command("cmd", args, nullptr));
    EXPECT_EQ(row.asked, log.Take());
    const bool nobody = row.results == std::vector<int>{-1, -1, -1};
    EXPECT_EQ(nobody ? 1 : 0, lines.Count("PBC command propagate failed!!! command not found!"));
  }
}

TEST(PMPlaybackController, StopClosesTheChannelsAndStopsTheFeature) {
  CallLog log;
  featuretest::RecordingHub hub(&log);
  TestController controller;
  RecordingFeature* feature = new RecordingFeature(&log);
  ASSERT_TRUE(controller.Init(nullptr, feature, 1, nullptr, false));
  LogCapture lines;
  EXPECT_TRUE(controller.Stop());
  // With no hub only the feature is stopped, yet the "All Channels closed!" line is logged on both
  // calls, hence the count of 2.
  EXPECT_EQ(std::vector<std::string>{"feature.Stop"}, log.Take()) << "no hub: nothing to close";
  feature->SetStreamHub(&hub);
  EXPECT_TRUE(controller.Stop());
  EXPECT_EQ((std::vector<std::string>{"hub.CloseAll", "feature.Stop"}), log.Take());
  EXPECT_EQ(2, lines.Count("All Channels closed!"));
}

// An uninitialised controller has no feature, board or thread, so Start fails and every lookup and
// peer call refuses.
TEST(PMPlaybackController, BaseDefaults) {
  TestController controller;
  PMDictionary args;
  void* provider = &args;
  std::string property = "p";
  PMObj value;
  EXPECT_EQ(nullptr, controller.GetFeature());
  EXPECT_EQ(nullptr, controller.GetBulletinBoard());
  EXPECT_EQ(nullptr, controller.GetExecThread());
  EXPECT_FALSE(controller.Start()) << "nothing to start";
  EXPECT_FALSE(controller.SetServiceProvider("PMCom_CommandService", provider));
  EXPECT_FALSE(controller.GetServiceProvider("PMCom_CommandService", &provider));
  // A failed GetServiceProvider leaves the out pointer as it was.
  EXPECT_EQ(static_cast<void*>(&args), provider);
  EXPECT_FALSE(controller.IssueCommand2Peer("cmd", args, nullptr, 0));
  EXPECT_EQ(nullptr, controller.IssueJob2Peer("job", args, nullptr));
  EXPECT_FALSE(controller.AddCommandHandler("cmd", nullptr));
  EXPECT_FALSE(controller.GetProperty(property, value));
  EXPECT_FALSE(controller.isHoster());
  // SetName stores the name as given, and GetName returns it unchanged.
  controller.SetName("PBC_ConferenceService");
  EXPECT_EQ("PBC_ConferenceService", controller.GetName());
}

}  // namespace pm_playback_controller_test
