// The local command table as the issuer sees it: what each command accepts, the message and
// payload it posts to the service thread (the test's thread, which the service wraps), and the
// reply that the message's exec function sends back, where that function exists already.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/RERirezaBulletinBoard.h"
#include "common/MessageArg.h"
#include "common/PMPropertySheet.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/conference/RecordingIssuer.h"

namespace pbc_conference_service_commands_test {

using conferencetest::ConferenceFeature;
using conferencetest::RecordingIssuer;
using conferencetest::TestService;

typedef MessageArg4<int, std::string, std::string, PMCommandHandler*> AttributesArgs;
typedef MessageArg3<std::string, PBCConferenceService::StartFeatureInfo, PMCommandHandler*>
    StartArgs;
typedef MessageArg2<std::string, PMCommandHandler*> NameArgs;

// A map from (key, value) pairs.
PMDictionary Args(std::initializer_list<std::pair<const char*, PMObj>> entries) {
  PMDictionary args;
  for (const auto& entry : entries)
    args[entry.first] = entry.second;
  return args;
}

std::string HandlerText(PMCommandHandler* handler, PMCommandHandler* issuer) {
  if (!handler)
    return "null";
  return handler == issuer ? "issuer" : "other";
}

// The payload of a posted message as text; fields joined by '|'.
std::string Describe(talk_base::Message& msg, PMCommandHandler* issuer) {
  switch (msg.message_id) {
    case 1: {
      AttributesArgs* a = static_cast<AttributesArgs*>(msg.pdata);
      return std::to_string(a->arg1) + "|" + a->arg2 + "|" + a->arg3 + "|" +
             HandlerText(a->arg4, issuer);
    }
    case 2:
    case 4: {
      StartArgs* a = static_cast<StartArgs*>(msg.pdata);
      const PBCConferenceService::StartFeatureInfo& r = a->arg2;
      return a->arg1 + "|" + std::to_string(r.m_DisplayViewID) + "," +
             std::to_string(r.m_DisplayMode) + "," + std::to_string(r.m_UseTxResolution) + "," +
             std::to_string(r.m_UseHostResolution) + "," + std::to_string(r.m_Left) + "," +
             std::to_string(r.m_Top) + "," + std::to_string(r.m_Width) + "," +
             std::to_string(r.m_Height) + "," + std::to_string(r.m_Requirement) + "," +
             std::to_string(r.m_RTD1185ResIndex) + "," + std::to_string(r.m_InitAudioSuspend) +
             "|" + HandlerText(a->arg3, issuer);
    }
    case 3:
    case 8:
    case 9:
    case 29:
    case 30: {
      NameArgs* a = static_cast<NameArgs*>(msg.pdata);
      return a->arg1 + "|" + HandlerText(a->arg2, issuer);
    }
    case 12: {
      PBCConferenceService::StreamModeArgs* a =
          static_cast<PBCConferenceService::StreamModeArgs*>(msg.pdata);
      return a->arg1 + "|" + PMObj(*a->arg2).ToStr() + "|" + HandlerText(a->arg3, issuer) + "|" +
             a->arg4;
    }
    case 13:
      return std::to_string(static_cast<MessageArg1<bool>*>(msg.pdata)->arg1);
    case 14:
    case 15:
      return std::to_string(static_cast<MessageArg1<int>*>(msg.pdata)->arg1);
    case 17:
    case 18:
    case 26: {
      PBCConferenceService::ExchangeCommandArgs* a =
          static_cast<PBCConferenceService::ExchangeCommandArgs*>(msg.pdata);
      return a->arg1 + "|" + PMObj(*a->arg2).ToStr() + "|" + HandlerText(a->arg3, issuer);
    }
    case 27:
    case 28: {
      PBCConferenceService::DocumentShareArgs* a =
          static_cast<PBCConferenceService::DocumentShareArgs*>(msg.pdata);
      return std::to_string(a->arg1) + "|" + HandlerText(a->arg2, issuer);
    }
    default:
      return "unexpected id " + std::to_string(msg.message_id);
  }
}

class LocalCommandsTest : public ::testing::Test {
 protected:
  void TearDown() override { Release(); }

  void Make(bool hoster) {
    Release();
    service_.reset(new TestService());
    ConferenceFeature* session = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session, 0x80, nullptr, hoster));
    ASSERT_TRUE(service_->WrapCurrent());
  }
  void Release() {
    if (!service_)
      return;
    service_->UnwrapCurrent();
    service_.reset();
  }
  PMPropertySheet* Sheet() { return service_->GetBulletinBoard()->PropertySheet; }

  std::unique_ptr<TestService> service_;
};

// The whole table. A row is issued once with a recording issuer and once with none; the reply
// (name and values as a dictionary prints) is that of the exec function that exists now: the
// joiner attributes, the feature starts (no feature facility is linked here: -1 on a client, -3
// on a host) and the document share. The commands whose work belongs to later procedures are
// released without action and reply nothing yet; the three silent ones never reply.
TEST_F(LocalCommandsTest, EveryCommandAsOneRow) {
  const PMObj nil;
  const struct Row {
    const char* command;
    PMDictionary args;
    bool hoster;
    bool accepted;
    int message;
    const char* payload;  // with the recording issuer
    const char* reply;    // empty: none
  } kRows[] = {
      // The joiner attributes: defaults, then values; a value of another kind is refused.
      {"PM_PBC_CMD_Set_Attributes", Args({}), false, true, 1, "0|||issuer",
       "PM_PBC_CMD_Set_AttributesReturn {ErrorCode: 0}"},
      {"PM_PBC_CMD_Set_Attributes", Args({{"RoleType", nil}, {"UserName", nil}}), false, true, 1,
       "0|||issuer", "PM_PBC_CMD_Set_AttributesReturn {ErrorCode: 0}"},
      // A change with no command service: not sent.
      {"PM_PBC_CMD_Set_Attributes",
       Args({{"RoleType", PMObj(2)}, {"UserName", PMObj("ann")}, {"Password", PMObj("pw")}}), false,
       true, 1, "2|ann|pw|issuer", "PM_PBC_CMD_Set_AttributesReturn {ErrorCode: -6}"},
      {"PM_PBC_CMD_Set_Attributes", Args({{"RoleType", PMObj("2")}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_Set_Attributes", Args({{"UserName", PMObj(5)}}), false, false, 0, "", ""},
      // The feature name: an unknown id is refused, the name wins over the id, even empty.
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureID", PMObj(3)}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureID", PMObj(16)}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureID", PMObj(0x80)}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_StartFeature", Args({}), false, false, 0, "", ""},
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureID", PMObj("1")}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureName", PMObj(1)}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureID", PMObj(1)}}), false, true, 2,
       "PM_Feature_Desktop|0,0,0,1,0,0,0,0,0,-1,0|issuer",
       "PM_PBC_CMD_StartFeatureReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureID", PMObj(1u)}}), true, true, 4,
       "PM_Feature_Desktop|0,0,0,1,0,0,0,0,0,-1,0|issuer",
       "PM_PBC_CMD_StartFeatureReturn {ErrorCode: -3}"},
      {"PM_PBC_CMD_StartFeature",
       Args({{"FeatureName", PMObj("PM_Feature_Cam")}, {"FeatureID", PMObj(1)}}), false, true, 2,
       "PM_Feature_Cam|0,0,0,1,0,0,0,0,0,-1,0|issuer",
       "PM_PBC_CMD_StartFeatureReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureName", PMObj("")}, {"FeatureID", PMObj(3)}}),
       false, true, 2, "|0,0,0,1,0,0,0,0,0,-1,0|issuer",
       "PM_PBC_CMD_StartFeatureReturn {ErrorCode: -1}"},
      // Every field of the start record from its key; nil keeps the default.
      {"PM_PBC_CMD_StartFeature",
       Args({{"FeatureID", PMObj(0x1000)},
             {"DisplayID", PMObj(7u)},
             {"DisplayMode", PMObj(0xFFFFFFFFu)},
             {"UseTxResolution", PMObj(true)},
             {"UseHostResolution", PMObj(false)},
             {"Left", PMObj(1)},
             {"Top", PMObj(2)},
             {"Width", PMObj(1920)},
             {"Height", PMObj(1080)},
             {"Requirement", PMObj(0x21u)},
             {"RTD1185_ResIndex", PMObj(4)},
             {"InitAudioSuspend", PMObj(true)}}),
       true, true, 4, "PM_Feature_AudioInputOutput|7,4294967295,1,0,1,2,1920,1080,33,4,1|issuer",
       "PM_PBC_CMD_StartFeatureReturn {ErrorCode: -3}"},
      {"PM_PBC_CMD_StartFeature",
       Args({{"FeatureID", PMObj(2)}, {"UseHostResolution", nil}, {"RTD1185_ResIndex", nil}}),
       false, true, 2, "PM_Feature_Cam|0,0,0,1,0,0,0,0,0,-1,0|issuer",
       "PM_PBC_CMD_StartFeatureReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_StartFeature", Args({{"FeatureID", PMObj(2)}, {"Width", PMObj("wide")}}), false,
       false, 0, "", ""},
      // The other feature commands.
      {"PM_PBC_CMD_StopFeature", Args({{"FeatureID", PMObj(1)}}), false, true, 3,
       "PM_Feature_Desktop|issuer", "PM_PBC_CMD_StopFeatureReturn {ErrorCode: 0}"},
      {"PM_PBC_CMD_StopFeature", Args({{"FeatureID", PMObj(16)}}), false, false, 0, "", ""},
      // Without a command service nothing reaches the peer: -1.
      {"PM_PBC_CMD_SuspendFeature", Args({{"FeatureID", PMObj(4)}}), true, true, 8,
       "PM_Feature_PushDesktop|issuer", "PM_PBC_CMD_SuspendFeatureReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_ResumeFeature", Args({{"FeatureID", PMObj(8)}}), true, true, 9,
       "PM_Feature_PushCam|issuer", "PM_PBC_CMD_ResumeFeatureReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_SuspendFeatureAudio", Args({{"FeatureID", PMObj(0x40)}}), false, true, 29,
       "PM_Feature_ImageCast|issuer", "PM_PBC_CMD_SuspendFeatureAudioReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_ResumeFeatureAudio", Args({{"FeatureName", PMObj("X")}}), false, true, 30,
       "X|issuer", "PM_PBC_CMD_ResumeFeatureAudioReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_ResumeFeatureAudio", Args({{"FeatureID", PMObj(0x100)}}), false, false, 0, "",
       ""},
      // The stream mode names its feature by id only; all keys travel in the copy. No such
      // feature runs here.
      {"PM_PBC_CMD_Set_StreamMode",
       Args({{"FeatureID", PMObj(0x800)}, {"Mode", PMObj(2)}, {"FeatureName", PMObj("Y")}}), false,
       true, 12,
       "PM_PBC_CMD_Set_StreamMode|{FeatureID: 2048, FeatureName: Y, Mode: 2}|issuer|"
       "PM_Feature_DesktopCopy",
       "PM_PBC_CMD_Set_StreamModeReturn {ErrorCode: -5}"},
      {"PM_PBC_CMD_Set_StreamMode", Args({{"FeatureName", PMObj("PM_Feature_Desktop")}}), false,
       false, 0, "", ""},
      {"PM_PBC_CMD_Set_StreamMode", Args({{"FeatureID", PMObj(0x80)}, {"Mode", PMObj(1)}}), false,
       false, 0, "", ""},
      // The three silent commands; a required value absent or of another kind is refused.
      {"PM_PBC_CMD_EnableBlankDesktop", Args({{"Enable", PMObj(true)}}), false, true, 13, "1", ""},
      {"PM_PBC_CMD_EnableBlankDesktop", Args({}), false, false, 0, "", ""},
      {"PM_PBC_CMD_SetFPS", Args({{"PM_PBC_CMD_SetFPS", PMObj(30)}}), false, true, 14, "30", ""},
      {"PM_PBC_CMD_SetFPS", Args({{"FPS", PMObj(30)}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_SetFPS", Args({{"PM_PBC_CMD_SetFPS", PMObj("30")}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_SetBitrate", Args({{"PM_PBC_CMD_SetBitrate", PMObj(4000)}}), false, true, 15,
       "4000", ""},
      {"PM_PBC_CMD_SetBitrate", Args({}), false, false, 0, "", ""},
      // The exchanges copy their arguments; with no command service nothing goes out: -6.
      {"PM_PBC_CMD_OpenExchange", Args({{"ExchangeType", PMObj(1)}}), false, true, 17,
       "PM_PBC_CMD_OpenExchange|{ExchangeType: 1}|issuer",
       "PM_PBC_CMD_OpenExchangeReturn {ErrorCode: -6}"},
      {"PM_PBC_CMD_OpenMsgDataExchange", Args({}), false, true, 18,
       "PM_PBC_CMD_OpenMsgDataExchange|{}|issuer",
       "PM_PBC_CMD_OpenMsgDataExchangeReturn {ErrorCode: -6}"},
      {"PM_PBC_CMD_OpenMultiMsgDataExchange", Args({{"A", PMObj("b")}}), false, true, 26,
       "PM_PBC_CMD_OpenMultiMsgDataExchange|{A: b}|issuer",
       "PM_PBC_CMD_OpenMultiMsgDataExchangeReturn {ErrorCode: -6}"},
      // The document share (no facility of it here: the start gives -3).
      {"PM_PBC_CMD_StartDocumentShare", Args({}), false, true, 27, "0|issuer",
       "PM_PBC_CMD_StartDocumentShareReturn {ErrorCode: -3}"},
      {"PM_PBC_CMD_StopDocumentShare", Args({{"Type", PMObj(2)}}), false, true, 28, "2|issuer",
       "PM_PBC_CMD_StopDocumentShareReturn {ErrorCode: 0}"},
      // A number is taken from any integer kind, and only from those (as the peer's commands).
      {"PM_PBC_CMD_StopDocumentShare", Args({{"Type", PMObj(2u)}}), false, true, 28, "2|issuer",
       "PM_PBC_CMD_StopDocumentShareReturn {ErrorCode: 0}"},
      {"PM_PBC_CMD_StopDocumentShare", Args({{"Type", PMObj(true)}}), false, false, 0, "", ""},
      {"PM_PBC_CMD_StopDocumentShare", Args({{"Type", PMObj("2")}}), false, false, 0, "", ""},
  };
  for (const Row& row : kRows) {
    for (bool withIssuer : {true, false}) {
      SCOPED_TRACE(std::string(row.command) + " " + PMObj(row.args).ToStr() +
                   (withIssuer ? " issuer" : " null"));
      Make(row.hoster);
      RecordingIssuer issuer;
      PMCommandHandler* handler = withIssuer ? &issuer : nullptr;
      PMDictionary args = row.args;
      bool accepted = !row.accepted;
      EXPECT_NO_THROW(accepted = service_->Command(row.command, args, handler));
      EXPECT_EQ(row.accepted, accepted);
      if (!row.accepted) {
        EXPECT_TRUE(service_->empty());
        continue;
      }
      ASSERT_EQ(1u, service_->size());
      talk_base::Message msg;
      ASSERT_TRUE(service_->Get(&msg, 0));
      EXPECT_EQ(static_cast<talk_base::MessageHandler*>(service_.get()), msg.phandler);
      EXPECT_EQ(row.message, static_cast<int>(msg.message_id));
      if (withIssuer) {
        EXPECT_EQ(row.payload, Describe(msg, &issuer));
      }
      service_->OnMessage(&msg);
      const std::vector<std::string> expected = withIssuer && *row.reply
                                                    ? std::vector<std::string>{row.reply}
                                                    : std::vector<std::string>{};
      EXPECT_EQ(expected, issuer.Lines());
      EXPECT_TRUE(service_->empty());
    }
  }
}

// The device properties of a start are written on the caller's thread before the start is
// posted: seen on the board while the message still waits, and the service thread has run
// nothing. Only present ones are written; a refused start writes none.
TEST_F(LocalCommandsTest, TheDevicePropertiesAreOnTheBoardBeforeTheStartIsPosted) {
  Make(false);
  Sheet()->SetProperty("PM_Mirror_Audio_Device", PMObj("kept"));
  PMDictionary refused = Args({{"FeatureID", PMObj(3)}, {"PM_UVC_Device", PMObj("/dev/video9")}});
  PMDictionary args = Args({{"FeatureID", PMObj(1)},
                            {"PM_UVC_Device", PMObj("/dev/video0")},
                            {"PM_UAC_Device", PMObj(3)},
                            {"PM_Mirror_Audio_Device", PMObj()}});
  bool first = true, second = false;
  std::thread caller([&] {
    first = service_->Command("PM_PBC_CMD_StartFeature", refused, nullptr);
    PMObj uvc;
    EXPECT_FALSE(Sheet()->GetProperty("PM_UVC_Device", uvc));
    second = service_->Command("PM_PBC_CMD_StartFeature", args, nullptr);
  });
  caller.join();
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(1u, service_->size());
  PMObj uvc, uac, mirror;
  ASSERT_TRUE(Sheet()->GetProperty("PM_UVC_Device", uvc));
  EXPECT_STREQ("/dev/video0", uvc.GetStr());
  ASSERT_TRUE(Sheet()->GetProperty("PM_UAC_Device", uac));
  EXPECT_EQ(OT_S32, uac.GetType());
  EXPECT_EQ(3, static_cast<int>(uac));
  ASSERT_TRUE(Sheet()->GetProperty("PM_Mirror_Audio_Device", mirror));
  EXPECT_STREQ("kept", mirror.GetStr());
  service_->Clear(service_.get());
}

// The rate of "PM_PBC_CMD_SetFPS" reaches the board's property once the service thread ran it;
// "PM_PBC_CMD_EnableBlankDesktop" likewise; the bit rate is accepted and dropped there.
TEST_F(LocalCommandsTest, TheSilentCommandsSetTheBoardOnTheServiceThread) {
  Make(false);
  PMDictionary fps = Args({{"PM_PBC_CMD_SetFPS", PMObj(30)}});
  PMDictionary blank = Args({{"Enable", PMObj(true)}});
  PMDictionary bitrate = Args({{"PM_PBC_CMD_SetBitrate", PMObj(1)}});
  ASSERT_TRUE(service_->Command("PM_PBC_CMD_SetFPS", fps, nullptr));
  ASSERT_TRUE(service_->Command("PM_PBC_CMD_EnableBlankDesktop", blank, nullptr));
  ASSERT_TRUE(service_->Command("PM_PBC_CMD_SetBitrate", bitrate, nullptr));
  PMObj value;
  ASSERT_TRUE(Sheet()->GetProperty("PM_Feature_Video_FPS", value));
  EXPECT_EQ(35, static_cast<int>(value));
  // The three messages, one by one (a timed ProcessMessages may stop between them).
  for (int i = 0; i < 3; ++i) {
    talk_base::Message msg;
    ASSERT_TRUE(service_->Get(&msg, 0));
    service_->Dispatch(&msg);
  }
  EXPECT_TRUE(service_->empty());
  ASSERT_TRUE(Sheet()->GetProperty("PM_Feature_Video_FPS", value));
  EXPECT_EQ(30, static_cast<int>(value));
  ASSERT_TRUE(Sheet()->GetProperty("PM_DESKTOP_CONFIG_BlankDesktop", value));
  EXPECT_TRUE(static_cast<bool>(value));
}

TEST(FeatureID2Name, KnowsSevenSingleBitsOnly) {
  const struct {
    uint32_t id;
    const char* name;
  } kRows[] = {{1, "PM_Feature_Desktop"},
               {2, "PM_Feature_Cam"},
               {4, "PM_Feature_PushDesktop"},
               {8, "PM_Feature_PushCam"},
               {0x40, "PM_Feature_ImageCast"},
               {0x800, "PM_Feature_DesktopCopy"},
               {0x1000, "PM_Feature_AudioInputOutput"},
               {0, ""},
               {3, ""},
               {16, ""},
               {0x80, ""},
               {0x100, ""},
               {0x1001, ""},
               {0xFFFFFFFFu, ""}};
  for (const auto& row : kRows)
    EXPECT_EQ(row.name, PBCConferenceService::FeatureID2Name(row.id)) << row.id;
}

}  // namespace pbc_conference_service_commands_test
