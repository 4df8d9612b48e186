// A press of the controller's button against the receiver peer on a LAN of its own
// (ControllerLoginFixture.h), logged in and with a signal: the job that asks the receiver to
// mirror, the receiver's answers, and the controller's end while the start is outstanding.
#include <ctype.h>
#include <string.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/ButtonHandler.h"
#include "tests/linux/RV1126/app/ControllerLoginFixture.h"
#include "tests/support/ButtonFifo.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndHarness.h"

namespace screen_streamer_press_test {

using controller_login::Answer;
using controller_login::ControllerLoginTest;
using controller_login::kRxAddress;
using controller_login::PumpUntil;
using controller_login::RunPeer;

// The job's dictionary as the receiver reported it ("job:<name>:args:<key>=<type>:<value>,...",
// values without commas here), by key; empty when no report came.
std::map<std::string, std::string> JobArgs(e2etest::Lines& rx, const std::string& job) {
  const std::string prefix = "job:" + job + ":args:";
  std::map<std::string, std::string> args;
  std::istringstream all(rx.All());
  std::string line;
  while (std::getline(all, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::istringstream items(line.substr(prefix.size()));
    std::string item;
    while (std::getline(items, item, ',')) {
      const size_t equals = item.find('=');
      if (equals != std::string::npos)
        args[item.substr(0, equals)] = item.substr(equals + 1);
    }
    break;
  }
  return args;
}

// A short press of the main button, read from a FIFO standing in for the input device, while
// paired, logged in and with a signal: the receiver gets the job "TQ_CMD_Transfer" with the
// mirror's dictionary, and the transmitter follows the receiver's answer.
class PressFixture : public ControllerLoginTest {
 protected:
  // Logs in to the receiver (started with |transfer|), presses the main button once and waits
  // for the receiver's answer to the job; then |then|, still inside the controller's scope.
  void PressWhileLoggedIn(
      const std::string& transfer,
      const std::string& answered,
      const std::function<void(talk_base::Thread*, ScreenStreamerInstance*)>& then,
      const std::function<void(talk_base::Thread*, PMSystem*)>& after = nullptr) {
    ASSERT_NO_FATAL_FAILURE(StartReceiver("Office RX-123", transfer));
    if (IsSkipped())
      return;
    e2etest::Lines& rx = receiver_.lines;
    pmtest::ButtonFifo fifo(&root_);
    ASSERT_TRUE(fifo.ok());
    const std::vector<std::string> press =
        fifo.Pack({{{pmtest::kEvKey, 1, 1}, {pmtest::kEvKey, 1, 0}}});
    ASSERT_EQ(1u, press.size());
    WithController(
        "RX-12",
        [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
          BelongingsRecord paired = Answer("Office RX-123", kRxAddress);
          c->addDiscoverBelongingRecord(&paired);
          ASSERT_TRUE(PumpUntil(main, [&] { return c->m_bLoggedIn.load(); })) << rx.All();
          c->m_bSignalValid = true;  // the bridge's attribute is absent here
          ButtonHandler reader(c);
          ASSERT_TRUE(reader.Start());
          ASSERT_TRUE(fifo.Attach());
          ASSERT_TRUE(fifo.Write(press[0], 2));
          EXPECT_TRUE(PumpUntil(main, [&] { return rx.Count("job:TQ_CMD_Transfer:arrived") == 1; }))
              << rx.All();
          EXPECT_TRUE(rx.WaitFor(answered)) << rx.All();
          reader.Stop();
          if (then)
            then(main, c);
        },
        nullptr, after);
  }
};

struct PressRow {
  const char* name;
  const char* transfer;  // the receiver's answer (kRxTransferVariable)
  const char* answered;  // the receiver's line for it
  int feature_state;     // the transmitter's feature status once the start has settled, or -1
};

std::string RowName(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p)
    out += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out;
}

class PressTest : public PressFixture, public ::testing::WithParamInterface<PressRow> {};

TEST_P(PressTest, APressAsksTheLoggedInReceiverToMirror) {
  const PressRow& row = GetParam();
  PressWhileLoggedIn(
      row.transfer, row.answered, [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
        // -1: not looked at (whether the feature comes up here depends on the program linking the
        // desktop feature, which this one does only as a shared build).
        if (row.feature_state >= 0) {
          EXPECT_TRUE(PumpUntil(main, [&] {
            return c->Get_CurrentFeatureState() == row.feature_state;
          })) << c->Get_CurrentFeatureState();
        }
        const std::map<std::string, std::string> args = JobArgs(receiver_.lines, "TQ_CMD_Transfer");
        auto value = [&](const char* key) {
          auto it = args.find(key);
          return it == args.end() ? std::string("(absent)") : it->second;
        };
        EXPECT_EQ("str:TQ_CMD_Transfer", value("JobName")) << receiver_.lines.All();
        // The receiver knows the transmitter by its host name, which it joined under.
        EXPECT_EQ("str:" + joined_.substr(strlen("joined:")), value("NextName"));
        EXPECT_EQ("u32:1", value("FeatureID"));
        EXPECT_EQ("bln:true", value("Force"));
      });
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    PressTest,
    ::testing::Values(
        // Accepted: the receiver goes on to start the feature.
        PressRow{"accepted", "accept", "job:TQ_CMD_Transfer:event:0", -1},
        // Refused: the start is given up here and the session stays with no feature.
        PressRow{"refused", "refuse:7", "job:TQ_CMD_Transfer:event:7", 5}),
    [](const ::testing::TestParamInfo<PressRow>& info) { return RowName(info.param.name); });

// The controller destroyed while the receiver's start of the mirror is still outstanding: the
// session ends with it, and the player holds no session afterwards, so the player system can go.
class DestroyWhileStartingTest : public PressFixture,
                                 public ::testing::WithParamInterface<PressRow> {};

TEST_P(DestroyWhileStartingTest, EndsTheSessionBeforeThePlayerSystemGoes) {
  const PressRow& row = GetParam();
  PressWhileLoggedIn(
      row.transfer, row.answered,
      [&](talk_base::Thread*, ScreenStreamerInstance* c) {
        // -1: not looked at (the receiver's start may be on its way).
        if (row.feature_state >= 0) {
          EXPECT_EQ(row.feature_state, c->GetServer()->getFeatureStatus());
        }
      },
      [&](talk_base::Thread*, PMSystem* system) {
        EXPECT_TRUE(system->Translator->GetPlaybackControllers().empty());
        EXPECT_TRUE(receiver_.lines.WaitForPrefix("left:")) << receiver_.lines.All();
      });
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    DestroyWhileStartingTest,
    ::testing::Values(
        // Accepted, and the feature never started: the start stays outstanding (status 1).
        PressRow{"accepted, never started", "accept-only", "job:TQ_CMD_Transfer:event:0", 1},
        // Accepted: the receiver starts the feature while the controller goes.
        PressRow{"accepted and starting", "accept", "job:TQ_CMD_Transfer:event:0", -1}),
    [](const ::testing::TestParamInfo<PressRow>& info) { return RowName(info.param.name); });

const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag,
                                   __FILE__,
                                   &e2etest::AsReceiver<&RunPeer>);

}  // namespace screen_streamer_press_test
