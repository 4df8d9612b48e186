// The audio half of the host road tests: a count of the packets the producer's gate wrote, and
// the check that the python3 test receiver got the client setting and then the audio double's
// numbered tone buffers, in order and whole.
#ifndef TESTS_SUPPORT_MEDIA_RECEIVEDTONE_H_
#define TESTS_SUPPORT_MEDIA_RECEIVEDTONE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/event.h"
#include "base/sigslot.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/media/HdmiAudioReaderDouble.h"
#include "tests/support/videostream/TestReceiver.h"

namespace pmtest {

// Counts the audio packets the gate has written: connected to the producer's audio reader stage
// after the gate, it hears each packet once the gate's write returned (on the stage's thread).
struct AudioCounter : public sigslot::has_slots<> {
  explicit AudioCounter(int expected) : expected(expected) {}
  const int expected;
  std::atomic<int> packets{0};
  talk_base::Event all{true, false};  // set at the |expected|th packet
  void OnData(int, void*);
};

// The audio channel of the finished receiver's |summary| (output folder |dir|): the client
// setting of 48 kHz, 16 bits and 1024-sample frames, then |buffers| of the audio double's tone
// buffers, numbered from 0, none lost.
void ExpectToneBuffers(const Json::Value& summary, const std::string& dir, int buffers);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_RECEIVEDTONE_H_
