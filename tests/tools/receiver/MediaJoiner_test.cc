// What the receiver peer sets up for a desktop joiner with media, and gives back when it goes.
#include "tools/receiver/MediaJoiner.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "RERireza/PMDisplayViewManager.h"

namespace media_joiner_test {

std::string AudioDecoder() {
  return VideoStreamConsumerExtendedConfiguration::g_VSCConfig.GetName(kVSCAudioDecoderName,
                                                                       nullptr);
}

TEST(MediaJoiner, HandsOutTheViewsItselfWithoutAnAudioDecoderAndGivesBothBack) {
  const std::string before = AudioDecoder();
  ASSERT_NE("", before);
  PMDisplayViewManager views;
  ASSERT_EQ(0, views.GetDisplayMode());
  {
    receiverpeer::MediaJoiner joiner;
    // HDMI audio comes as PCM.
    EXPECT_EQ("", AudioDecoder());
    // Mode -1: the joiner's views come from the receiver's controller, which always has one.
    EXPECT_EQ(0, views.GetDisplayMode()) << "the controller's own mode";
    void* view = views.AcquireDisplayView(0);
    EXPECT_NE(nullptr, view);
    views.ReleaseDisplayView(0);
    EXPECT_EQ(view, views.AcquireDisplayView(0)) << "the one window again";
    views.ReleaseDisplayView(0);
  }
  EXPECT_EQ(before, AudioDecoder());
  // Back in the mode it had, with no controller: no view to be had.
  EXPECT_EQ(0, views.GetDisplayMode());
  EXPECT_EQ(nullptr, views.AcquireDisplayView(0));
}

TEST(MediaJoiner, WithoutAViewManagerOnlyTheAudioDecoderChanges) {
  ASSERT_EQ(nullptr, PMDisplayViewManager::GetDefaultDisplayViewManager());
  const std::string before = AudioDecoder();
  {
    receiverpeer::MediaJoiner joiner;
    EXPECT_EQ("", AudioDecoder());
  }
  EXPECT_EQ(before, AudioDecoder());
}

}  // namespace media_joiner_test
