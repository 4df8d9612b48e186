// The peer command harness over both session controllers: a peer's command document crosses the
// controller's command channel, the controller answers the commands it registered and the command
// service answers the others, and the peer gets the answer and its sentinel's return.
#include "tests/support/conference/PeerCommandHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RERireza/PMCommandErrors.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/MultiModeController/PBCMultiMode.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace peer_command_harness_test {

// The document of command |name| with |args| that asks for its return.
std::string Document(const std::string& name, PMDictionary args) {
  // Names the return after the command: "StopFeature" asks for "StopFeatureReturn", which the peer
  // then awaits.
  args["EventCallName"] = PMObj((name + "Return").c_str());
  return peercommands::Translator()->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, name,
                                                  args, true);
}

// One command for the peer to play, and the "ErrorCode" its answer must carry.
struct Row {
  const char* what;
  const char* name;
  std::vector<std::pair<const char*, PMObj>> args;
  int code;  // the answer's "ErrorCode"
};

// Each row gets a fresh channel and attaches and detaches the same controller. Detach drops
// whatever is still queued, so a row cannot leave messages behind for the next.
template <class Controller>
void PlayRows(Controller& controller, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PMDictionary args;
    for (const auto& entry : row.args)
      args[entry.first] = entry.second;
    peercommands::Exchange exchange;
    exchange.SetDocument(Document(row.name, args), row.name);
    peercommands::CommandChannel channel;
    ASSERT_TRUE(channel.ok());
    ASSERT_TRUE(channel.Attach(controller));
    // Keeps 1 when no answer came or its "ErrorCode" is not a 32-bit integer.
    int code = 1;
    // Reads the answer while the controller is still attached, before Detach clears its queue.
    EXPECT_TRUE(channel.Play(controller, &exchange, [&] {
      if (const PMDictionary* answer = exchange.Answer()) {
        auto it = answer->find("ErrorCode");
        if (it != answer->end() && it->second.GetType() == OT_S32)
          code = static_cast<int>(it->second);
      }
    }));
    channel.Detach(controller);
    EXPECT_TRUE(exchange.decoded);
    EXPECT_EQ(row.name, exchange.name);
    // The answer, then the sentinel's return.
    ASSERT_EQ(2u, exchange.returns.size());
    EXPECT_EQ(peercommands::kSentinelReturn, exchange.returns[1].first);
    EXPECT_EQ(row.code, code);
  }
}

TEST(PeerCommandHarnessTest, TheConferenceServiceAnswersItsCommandsOverTheChannel) {
  PBCConferenceService service;
  // The session feature given to Init is marked concurrent before the service is set up.
  auto* session = new featuretest::RecordingFeature(nullptr, "PM_Feature_ConferenceInfo");
  session->concurrent = true;
  ASSERT_TRUE(service.Init(nullptr, session, 0x80, nullptr, true));
  PlayRows(service, {
                        {"a stop of a feature that does not run",
                         "StopFeature",
                         {{"FeatureName", PMObj("PM_Feature_Gone")}},
                         -1},
                        {"a done without a change",
                         "SetStreamModeDone",
                         {{"FeatureName", PMObj("PM_Feature_Gone")}, {"Mode", PMObj(2)}},
                         -1},
                        {"a name nobody serves", "NoSuchCommand", {}, PMCMD_ERROR_NO_HANDLER},
                    });
}

// The multi-mode controller does not serve "StopFeature", so the row expects the command service's
// no-handler error instead.
TEST(PeerCommandHarnessTest, TheMultiModeControllerAnswersItsCommandsOverTheChannel) {
  PBCMultiMode controller;
  auto* feature = new featuretest::RecordingFeature(nullptr, "PM_Feature_Desktop");
  feature->concurrent = true;
  ASSERT_TRUE(controller.Init(nullptr, feature, 0x1, nullptr, false));
  PlayRows(controller,
           {
               {"a done without a change", "SetStreamModeDone", {{"Mode", PMObj(2)}}, -1},
               {"the conference service's command",
                "StopFeature",
                {{"FeatureName", PMObj("PM_Feature_Desktop")}},
                PMCMD_ERROR_NO_HANDLER},
           });
}

}  // namespace peer_command_harness_test
