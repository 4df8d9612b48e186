/*
 * Tests the table a host fills with the channels it expects a peer to open. Each test prepares the
 * table with PrepareChannelVector, passing the wanted type bits, whether a transporter is used and
 * a third value. It then offers channel types through Offer, which calls BeforeChannelAccepted
 * and, only on acceptance, AfterChannelAccepted, in the order a channel creator uses. IsReady
 * turns true once every expected channel has been kept. Expected probes a fresh table by offering
 * each candidate once, and WaitReady is checked against a fake system tick.
 */
#include "LanDomain/LanHostChannelTable.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMChannelCreateMsg.h"
#include "tests/support/time/FakeTick.h"

namespace lan_host_channel_table_test {

// Expected offers only these types, so a type missing here could never show up in a case's
// expected set.
const PMStreamTypeFlag kCandidates[] = {
    PMSTREAM_TYPE_TRANSPORTER,    PMSTREAM_TYPE_HID,
    PMSTREAM_TYPE_VIDEO_CHANNEL0, PMSTREAM_TYPE_VIDEO_CHANNEL1,
    PMSTREAM_TYPE_VIDEO_CHANNEL2, PMSTREAM_TYPE_VIDEO_CHANNEL3,
    PMSTREAM_TYPE_COMMAND_IN,     PMSTREAM_TYPE_COMMAND_OUT,
    PMSTREAM_TYPE_DATA_IN,        PMSTREAM_TYPE_DATA_OUT,
    PMSTREAM_TYPE_AUDIO,          PMSTREAM_TYPE_VIDEO,
    PMSTREAM_TYPE_EXTRA,
};

// Offers one set-up channel of |type| as the channel creator does (Before, then After when it
// was taken); whether it was taken, and in which mode.
bool Offer(LanHostChannelTable* table,
           PMStreamTypeFlag type,
           PMStream::OperationMode* mode,
           int reason = PMCHANNEL_REASON_SETUP) {
  // A refused offer leaves accept false and mode at sync; After runs only on acceptance, and only
  // After makes the table count the channel.
  bool accept = false;
  *mode = PMStream::OPERATION_MODE_SYNC;
  table->BeforeChannelAccepted(type, &accept, mode, reason);
  if (accept)
    table->AfterChannelAccepted(nullptr, type, reason);
  return accept;
}

// The types a table takes, found by offering every candidate once.
std::set<PMStreamTypeFlag> Expected(LanHostChannelTable* table) {
  std::set<PMStreamTypeFlag> taken;
  PMStream::OperationMode mode;
  // A taken type is refused on a repeat offer, so one pass yields exactly the expected set and
  // leaves every expected channel taken, which is why IsReady holds afterwards.
  for (PMStreamTypeFlag type : kCandidates) {
    if (Offer(table, type, &mode))
      taken.insert(type);
  }
  return taken;
}

TEST(LanHostChannelTableTest, ExpectsWhatThePeerOpens) {
  const PMStreamTypeFlag kTaken = 120;
  // With a transporter, the command and data bits (0x8 to 0x40) collapse into the one 0x4000
  // channel. 0x1 never appears in an expected set, yet video bits only yield channels when it is
  // wanted: 0x1|0x200 expects 0x80, 0x100 and 0x200, while 0x80|0x100 alone expects nothing.
  const struct {
    const char* name;
    PMStreamTypeFlag wanted;
    bool transporter;
    std::set<PMStreamTypeFlag> expected;
  } cases[] = {
      {"transporter takes command and data",
       0x4 | 0x1 | 0x80 | 0x8 | 0x10 | 0x2,
       true,
       {0x4000, 0x4, 0x80, 0x2}},
      {"without transporter every type is a channel",
       0x4 | 0x1 | 0x80 | 0x8 | 0x10 | 0x20 | 0x40,
       false,
       {0x4, 0x80, 0x8, 0x10, 0x20, 0x40}},
      {"video count from the highest bit", 0x1 | 0x200, false, {0x80, 0x100, 0x200}},
      {"video bits without video wanted", 0x80 | 0x100, false, {}},
      {"nothing but the transporter", 0x8 | 0x10 | 0x20 | 0x40, true, {0x4000}},
      {"only audio", 0x2, false, {0x2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LanHostChannelTable table;
    table.PrepareChannelVector(c.wanted, c.transporter, kTaken);
    EXPECT_EQ(c.expected, Expected(&table));
    EXPECT_TRUE(table.IsReady());
  }
}

TEST(LanHostChannelTableTest, ModesFollowTheChannelKind) {
  LanHostChannelTable table;
  // The transporter and the command and data types come in event mode, the others in sync mode.
  table.PrepareChannelVector(0x1 | 0x80 | 0x4 | 0x2 | 0x8 | 0x10 | 0x20 | 0x40, true, 0);
  const struct {
    PMStreamTypeFlag type;
    PMStream::OperationMode mode;
  } cases[] = {
      {0x4000, PMStream::OPERATION_MODE_EVENT}, {0x8, PMStream::OPERATION_MODE_EVENT},
      {0x10, PMStream::OPERATION_MODE_EVENT},   {0x20, PMStream::OPERATION_MODE_EVENT},
      {0x40, PMStream::OPERATION_MODE_EVENT},   {0x4, PMStream::OPERATION_MODE_SYNC},
      {0x80, PMStream::OPERATION_MODE_SYNC},    {0x2, PMStream::OPERATION_MODE_SYNC},
  };
  for (const auto& c : cases) {
    PMStream::OperationMode mode;
    EXPECT_TRUE(Offer(&table, c.type, &mode)) << c.type;
    EXPECT_EQ(c.mode, mode) << c.type;
  }
  EXPECT_TRUE(table.IsReady());
}

TEST(LanHostChannelTableTest, OnlyAudioIsReadyWhenAudioCame) {
  LanHostChannelTable table;
  table.PrepareChannelVector(PMSTREAM_TYPE_AUDIO, false, 0);
  EXPECT_FALSE(table.IsReady());
  PMStream::OperationMode mode;
  EXPECT_TRUE(Offer(&table, PMSTREAM_TYPE_AUDIO, &mode));
  EXPECT_TRUE(table.IsReady());
}

TEST(LanHostChannelTableTest, StrayAndRepeatedChannelsAreRefusedAndUndoNothing) {
  LanHostChannelTable table;
  table.PrepareChannelVector(PMSTREAM_TYPE_HID | PMSTREAM_TYPE_AUDIO, false, 0);
  PMStream::OperationMode mode;
  EXPECT_TRUE(Offer(&table, PMSTREAM_TYPE_HID, &mode));
  // Before completion: a repeat and a stray are refused, the table waits on.
  EXPECT_FALSE(Offer(&table, PMSTREAM_TYPE_HID, &mode));
  // A stray type is refused like a repeat, and neither one completes the table.
  EXPECT_FALSE(Offer(&table, PMSTREAM_TYPE_VIDEO_CHANNEL0, &mode));
  EXPECT_FALSE(table.IsReady());
  EXPECT_TRUE(Offer(&table, PMSTREAM_TYPE_AUDIO, &mode));
  EXPECT_TRUE(table.IsReady());
  // After completion the same holds, and the table stays complete.
  EXPECT_FALSE(Offer(&table, PMSTREAM_TYPE_AUDIO, &mode));
  EXPECT_FALSE(Offer(&table, PMSTREAM_TYPE_EXTRA, &mode));
  EXPECT_TRUE(table.IsReady());
}

TEST(LanHostChannelTableTest, AReplacementChannelIsLeftToTheTransporter) {
  LanHostChannelTable table;
  // A transporter offered for the replace-transport reason is declined and the mode is left as
  // given, so the table stays incomplete until a set-up offer arrives.
  table.PrepareChannelVector(0, true, 120);
  bool accept = false;
  PMStream::OperationMode mode = PMStream::OPERATION_MODE_SYNC;
  table.BeforeChannelAccepted(PMSTREAM_TYPE_TRANSPORTER, &accept, &mode,
                              PMCHANNEL_REASON_REPLACE_TRANSPORT);
  EXPECT_FALSE(accept);
  EXPECT_EQ(PMStream::OPERATION_MODE_SYNC, mode);
  EXPECT_FALSE(table.IsReady());
  // Taken as a set-up channel it completes the table.
  EXPECT_TRUE(Offer(&table, PMSTREAM_TYPE_TRANSPORTER, &mode));
  EXPECT_TRUE(table.IsReady());
}

TEST(LanHostChannelTableTest, ReadyOnlyOnceTheLastChannelIsKept) {
  LanHostChannelTable table;
  table.PrepareChannelVector(PMSTREAM_TYPE_HID, false, 0);
  bool accept = false;
  PMStream::OperationMode mode = PMStream::OPERATION_MODE_SYNC;
  table.BeforeChannelAccepted(PMSTREAM_TYPE_HID, &accept, &mode, PMCHANNEL_REASON_SETUP);
  EXPECT_TRUE(accept);
  EXPECT_FALSE(table.IsReady());
  // Acceptance alone does not complete the table; only keeping the channel in AfterChannelAccepted
  // does.
  table.AfterChannelAccepted(nullptr, PMSTREAM_TYPE_HID, PMCHANNEL_REASON_SETUP);
  EXPECT_TRUE(table.IsReady());
}

TEST(LanHostChannelTableTest, TheWaitEndsOnTheSystemTick) {
  pmtest::ScopedFakeTick tick(5000);
  LanHostChannelTable table;
  table.PrepareChannelVector(PMSTREAM_TYPE_HID, false, 0);
  const uint32_t start = tick.Now();
  // After the advance, the whole 15000 budget counted from start is spent while the table is still
  // unready, so the wait reports false.
  tick.Advance(15000);
  EXPECT_FALSE(table.WaitReady(start, 15000));
  // A ready table ends the wait at once, whatever the tick says.
  table.PrepareChannelVector(0, false, 0);
  EXPECT_TRUE(table.WaitReady(start, 0));
}

}  // namespace lan_host_channel_table_test
