// The decoder on the consumer's video road: the generic video receiver reads the producer's
// framing of real access units, the decoder turns them into pictures, and the video render stage
// hands them to the native frame render.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/platform/h264_decoder/DecoderTestSupport.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using dectest::StampOf;
using h264_decoder::SoftwareH264Decoder;
using native_render::NativeFrameRender;
using rxtest::LE32;

namespace decoder_behind_video_render_test {

TEST(DecoderBehindVideoRender, EveryFrameOfTheChannelReachesTheFrameRenderAsAPicture) {
  const int kFrames = 15;
  std::string path;
  const std::vector<dectest::Unit> units = dectest::MakeUnits(320, 240, kFrames, 10, &path);
  ASSERT_EQ(static_cast<size_t>(kFrames), units.size());
  rxtest::MainThread main;
  rxtest::Boards boards;
  std::string script;
  for (size_t i = 0; i < units.size(); ++i) {
    script += LE32(static_cast<uint32_t>(units[i].bytes.size())) +     // payload length
              LE32(static_cast<uint32_t>(StampOf(i, units[i].idr))) +  // time stamp, bit 0 key
              units[i].bytes;                                          // access unit
  }
  rxtest::ScriptStream stream({script});
  NativeFrameRender frames;
  frames.SetRecordType(NativeFrameRender::kImageData);

  VSVideoReceiverGeneric* receiver = new VSVideoReceiverGeneric();
  ASSERT_TRUE(receiver->Init(0, &stream));
  SoftwareH264Decoder* decoder = new SoftwareH264Decoder();
  ASSERT_TRUE(decoder->Init(nullptr));
  VSVideoRender* render = new VSVideoRender();
  ASSERT_TRUE(render->Init(&frames));
  render->SetInputRecord(VSVideoRender::kInputImageData);
  // The wiring the consumer makes: the receiver feeds the decoder, the decoder the render.
  receiver->SignalDataReady.connect(decoder, &SoftwareH264Decoder::OnDataReady);
  receiver->SignalServiceRequest.connect(decoder, &SoftwareH264Decoder::OnServiceRequest);
  decoder->SignalDataRequest.connect(receiver, &VSVideoReceiverGeneric::OnDataRequest);
  decoder->SignalDataReady.connect(render, &VSVideoRender::OnDataReady);
  decoder->SignalServiceRequest.connect(render, &VSVideoRender::OnServiceRequest);
  render->SignalDataRequest.connect(decoder, &SoftwareH264Decoder::OnDataRequest);
  decoder->SetRenderingService(render->GetRenderingService());
  rxtest::Sink status;
  receiver->SignalComponentStatus.connect(&status, &rxtest::Sink::OnStatus);

  render->Start();
  decoder->Start();
  receiver->Start();
  // The script's end fails the channel, which ends the receiver; the decoder goes on with what
  // it holds.
  EXPECT_TRUE(main.PumpUntilEnded(&status));
  ASSERT_TRUE(frames.WaitCalls(kFrames, 10000));
  const std::vector<native_render::RenderCall> calls = frames.Calls();
  ASSERT_EQ(static_cast<size_t>(kFrames), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<int64_t>(StampOf(i, units[i].idr)), calls[i].timestamp);
    EXPECT_EQ(static_cast<uint32_t>(VS_IMAGE_KIND_PICTURE), calls[i].kind);
    EXPECT_EQ(320u * 240u * 3u / 2u, calls[i].size);
  }
  EXPECT_EQ(static_cast<int64_t>(StampOf(kFrames - 1, units[kFrames - 1].idr)),
            render->ReferenceClock()->GetCurrentTime());
  // What the consumer does when it reconfigures the render.
  render->SetRenderingImage(decoder->GetRenderingImage());
  ImageData described;
  ASSERT_TRUE(frames.RenderingImage(&described));
  EXPECT_EQ(320, described.width);
  EXPECT_EQ(240, described.height);
  EXPECT_EQ(4u, described.pixelFormat);

  // The consumer's order of teardown.
  render->PreStop();
  decoder->PreStop();
  receiver->PreStop();
  receiver->Destroy(true);
  decoder->Destroy(true);
  render->Destroy(true);
}

}  // namespace decoder_behind_video_render_test
