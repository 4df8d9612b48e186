// A preview from the desktop double's picture through the real snapshoter, libavcodec's MJPEG
// encoder and two data services linked over loopback TCP. A python3 decoder written from the
// transfer format reassembles the serialized preview, and ffprobe reads what arrived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/PMOperationManager.h"
#include "common/PMThreadExecutor.h"
#include "session-control/ConferenceControl/DesktopPreviewService.h"
#include "tests/support/preview/PreviewTestSupport.h"
#include "tests/support/rerireza/DataTestSupport.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/MJPEGImageEncoderDouble.h"
#include "tests/support/SnapshotFrameReader.h"
#include "tests/support/preview/PreviewTestSupport.h"
#include "tests/support/python3.h"
#include "tests/support/rerireza/DataTestSupport.h"

namespace desktop_preview_end_to_end_test {

using previewtest::RunOn;

// Reads the bodies of the data packets of one transfer, each as a 4-byte big-endian length and
// the body, checks them against the format (an 8-byte length unit whose high half is 0, then
// pieces of 32768 bytes but the last, no more than the length announces, nothing after) and
// writes the picture to the second argument.
const char kDecoder[] = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
units, at = [], 0
while at < len(data):
    (n,) = struct.unpack_from('>I', data, at)
    units.append(data[at + 4:at + 4 + n])
    at += 4 + n
assert len(units[0]) == 8, 'length unit'
high, length = struct.unpack('>II', units[0])
assert high == 0, 'high half'
body = b''
for i, piece in enumerate(units[1:]):
    assert len(piece) <= 32768, 'piece size'
    if i < len(units) - 2:
        assert len(piece) == 32768, 'short piece before the last'
    body += piece
assert len(body) == length, 'total'
open(sys.argv[2], 'wb').write(body)
print(length, len(units) - 1)
)";

class PreviewEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_.Start();
    ASSERT_TRUE(PMOperationManager::GetOperationManager()->RegisterExecutor("GUIThreadExecutor",
                                                                            &executor_));
    datatest::Link(&transmitter_, &peer_, 2, 0);
    ASSERT_TRUE(transmitter_.Bind());
    ASSERT_TRUE(peer_.Bind());
    transmitter_.Start();
    peer_.Start();
    ticket_ = peer_.service_.RegisterDataReceiver(0, &received_);
    ASSERT_NE(0u, ticket_);
    // The preview thread is the transmitter's execution thread, as in a session.
    RunOn(&transmitter_.exec_, [this] {
      service_ = new DesktopPreviewService;
      service_->Init(&transmitter_.exec_, &commands_, &transmitter_.service_);
      service_->Start();
    });
  }
  void TearDown() override {
    RunOn(&transmitter_.exec_, [this] {
      service_->Stop();
      delete service_;
    });
    peer_.service_.UnregisterDataReceiver(ticket_);
    transmitter_.Shutdown();
    peer_.Shutdown();
    PMOperationManager::GetOperationManager()->UnregisterExecutor("GUIThreadExecutor", &executor_);
    gui_.Stop();
  }
  // The bodies received so far, as the decoder reads them.
  std::string Records(size_t from = 0) {
    std::string out;
    std::vector<datatest::Event> events = received_.Events();
    for (size_t i = from; i < events.size(); ++i) {
      const std::string& b = events[i].data;
      EXPECT_EQ(static_cast<unsigned int>(PMDATA_EVENT_RECEIVED), events[i].event);
      const uint32_t n = static_cast<uint32_t>(b.size());
      const char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
      out.append(len, 4);
      out += b;
    }
    return out;
  }
  void ExpectOnePicture(const std::string& path, int width, int height) {
    pmtest::ProbeResult probe;
    std::string error;
    ASSERT_TRUE(pmtest::ProbeMedia(path, "mjpeg", &probe, &error)) << error;
    EXPECT_EQ("mjpeg", probe.codec);
    EXPECT_EQ(width, probe.width);
    EXPECT_EQ(height, probe.height);
    EXPECT_EQ(1, probe.frames);
  }

  talk_base::Thread gui_;
  PMThreadExecutor executor_{&gui_};
  pmtest::DesktopDoubleRegistration desktops_;
  pmtest::SnapshotFrameReaderRegistration readers_{1920, 1080};
  pmtest::MJPEGImageEncoderRegistration encoders_;
  datatest::Recorder received_;  // outlives the stacks' threads
  datatest::Stack transmitter_, peer_;
  previewtest::HandlerTable commands_;
  DesktopPreviewService* service_ = nullptr;
  unsigned int ticket_ = 0;
};

// 640x480 at the default quality, then 1920x1080 at the finest scale, which takes several
// pieces; the second request uses the snapshoter and encoder kept from the first.
TEST_F(PreviewEndToEnd, GetPreview2ArrivesAsATransferOfOneMJPEGPicture) {
  const std::string python = pmtest::FindPython3();
  ASSERT_FALSE(python.empty());
  struct Case {
    int width, height, quality;
    size_t minPieces;
  };
  const Case cases[] = {{640, 480, 15, 1}, {1920, 1080, 2, 2}};
  size_t from = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    PMDictionary args;
    args["RxTicket"] = PMObj(static_cast<int>(ticket_));
    args["Width"] = PMObj(c.width);
    args["Height"] = PMObj(c.height);
    args["Quality"] = PMObj(c.quality);
    EXPECT_EQ(0, commands_.Dispatch(kGetPreview2Command, args));
    // The length unit says how many pieces follow.
    ASSERT_TRUE(received_.WaitCount(from + 1));
    const std::string unit = received_.Events()[from].data;
    ASSERT_EQ(8u, unit.size());
    const uint32_t length = (static_cast<uint8_t>(unit[4]) << 24) |
                            (static_cast<uint8_t>(unit[5]) << 16) |
                            (static_cast<uint8_t>(unit[6]) << 8) | static_cast<uint8_t>(unit[7]);
    const size_t pieces = (length + 32767) / 32768;
    ASSERT_TRUE(received_.WaitCount(from + 1 + pieces));
    pmtest::TempFile records(Records(from));
    pmtest::TempFile picture("");
    std::string out;
    ASSERT_TRUE(pmtest::RunPython3(python, kDecoder, records.path() + " " + picture.path(), &out))
        << out;
    EXPECT_EQ(std::to_string(length) + " " + std::to_string(pieces) + "\n", out);
    EXPECT_GE(pieces, c.minPieces);
    ExpectOnePicture(picture.path(), c.width, c.height);
    from += 1 + pieces;
  }
  EXPECT_EQ(1, encoders_.made.load());
}

TEST_F(PreviewEndToEnd, GetPreviewArrivesAsOnePacket) {
  PMDictionary args;
  args["RxTicket"] = PMObj(static_cast<int>(ticket_));
  args["Width"] = PMObj(320);
  args["Height"] = PMObj(240);
  EXPECT_EQ(0, commands_.Dispatch(kGetPreviewCommand, args));
  ASSERT_TRUE(received_.WaitCount(1));
  const std::string body = received_.Events()[0].data;
  pmtest::TempFile picture(body);
  ExpectOnePicture(picture.path(), 320, 240);
  // Nothing follows it.
  RunOn(&transmitter_.exec_, [] {});
  EXPECT_EQ(1u, received_.Count());
}

}  // namespace desktop_preview_end_to_end_test
