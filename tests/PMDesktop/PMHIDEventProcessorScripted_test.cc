// The receive loop against a channel that answers from a script, for the answers a socket gives
// only by chance: a record that arrives in short reads, a pause that is not a hold-on, and a
// channel that reports the end of the stream (after which the loop must not hand on the previous
// record again).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "common/PMStream.h"
#include "tests/support/RecordingHIDHandler.h"
#include "tests/support/desktop/HIDRecords.h"
#include "tests/support/net/socket_test_util.h"

namespace pmhid_event_processor_scripted_test {

using hidtest::AllTypes;

// One answer of SyncRead: up to |bytes| of the script's data with |result| and |error|.
struct Step {
  talk_base::StreamResult result;
  size_t bytes;
  int error;
};

// Answers SyncRead from |steps| in turn over the bytes of |data|; once the steps run out it
// answers |last| for ever and counts those answers. Only the receive thread reads it.
class ScriptStream : public PMStream {
 public:
  ScriptStream(std::string data, std::vector<Step> steps, Step last)
      : data_(std::move(data)), steps_(std::move(steps)), last_(last) {}

  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult Write(const void*, size_t, size_t*, int*) override {
    return talk_base::SR_ERROR;
  }
  void Close() override {}
  talk_base::StreamResult SyncRead(void* buffer, size_t len, size_t* read, int* error, int, int)
      override {
    Step step = last_;
    if (next_ < steps_.size())
      step = steps_[next_++];
    else
      ++after_end_;
    const size_t n = std::min({len, step.bytes, data_.size() - pos_});
    memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    if (read)
      *read = n;
    if (error)
      *error = step.error;
    return step.result;
  }
  talk_base::StreamResult SyncWrite(const void*, size_t, size_t*, int*, int, int) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult SyncReadAll(void*, size_t, size_t*, int*, int, int, int) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult SyncWriteAll(const void*, size_t, size_t*, int*) override {
    return talk_base::SR_ERROR;
  }

  int after_end() const { return after_end_; }

 private:
  std::string data_;
  std::vector<Step> steps_;
  Step last_;
  size_t next_ = 0;
  size_t pos_ = 0;
  int after_end_ = 0;
};

// Runs the loop over |stream| until it ends by itself; the handler's calls.
std::vector<std::string> RunToEnd(ScriptStream* stream, sockettest::LogCapture* log) {
  PMHIDEventProcessor processor;
  pmtest::RecordingHIDHandler handler;
  processor.Init(false);
  processor.SetHIDChannel(stream);
  handler.Connect(&processor);
  log->Watch("HID receiver work done!!!");
  processor.Start();
  EXPECT_TRUE(log->WaitFor());
  processor.Stop();
  return handler.Calls();
}

TEST(HIDScriptedTest, EndOfStreamEndsTheLoopWithoutReplayingTheRecord) {
  sockettest::LogCapture log(talk_base::LS_INFO);
  const std::string mouse = AllTypes()[0].bytes;
  ScriptStream stream(mouse, {{talk_base::SR_SUCCESS, 20, 0}}, {talk_base::SR_EOS, 0, 0});
  EXPECT_EQ(std::vector<std::string>{AllTypes()[0].call}, RunToEnd(&stream, &log));
  EXPECT_EQ(1, stream.after_end());
  EXPECT_EQ(1, log.Count("HID channel ended by the peer"));
}

TEST(HIDScriptedTest, ShortReadsAndPausesMakeOneWholeRecord) {
  sockettest::LogCapture log(talk_base::LS_INFO);
  const std::string uart = AllTypes()[5].bytes;
  ScriptStream stream(uart,
                      {
                          {talk_base::SR_SUCCESS, 7, 0},  // a short read
                          {talk_base::SR_BLOCK, 6, 4},    // interrupted: read again
                          {talk_base::SR_SUCCESS, 7, 0},  // the record is whole
                          {talk_base::SR_BLOCK, 1, 4},    // a payload byte, interrupted
                          {talk_base::SR_SUCCESS, 2, 0},  // the rest of the payload
                      },
                      {talk_base::SR_ERROR, 0, 32});
  EXPECT_EQ(std::vector<std::string>{AllTypes()[5].call}, RunToEnd(&stream, &log));
  EXPECT_EQ(1, stream.after_end());
  EXPECT_EQ(1, log.Count("HID channel received error! Error code:32"));
}

TEST(HIDScriptedTest, HoldOnInAPayloadEndsTheLoopWithItsKind) {
  struct Case {
    int index;
    const char* text;
  };
  const Case cases[] = {
      {3, "HID processor needs to quit because of channel hold-on"},
      {5, "HID UART processor needs to quit because of channel hold-on"},
      {6, "HID IR processor needs to quit because of channel hold-on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sockettest::LogCapture log(talk_base::LS_INFO);
    ScriptStream stream(AllTypes()[c.index].bytes, {{talk_base::SR_SUCCESS, 20, 0}},
                        {talk_base::SR_BLOCK, 0, 11});
    EXPECT_TRUE(RunToEnd(&stream, &log).empty());
    EXPECT_EQ(1, stream.after_end());
    EXPECT_EQ(1, log.Count(c.text));
  }
}

}  // namespace pmhid_event_processor_scripted_test
