// The feature handles and the application settings: the translations between feature ids and
// facility names, the notifications of the mirror handle's hooks and display mode, and the
// settings' defaults.
#include "linux/TessaviewModel/TVXScreenMirror.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/NotificationManager.h"
#include "linux/TessaviewModel/AppSetting.h"
#include "linux/TessaviewModel/TVXFeature.h"
#include "tests/support/session-model/TVXTestSupport.h"

namespace tvx_screen_mirror_test {

// The desktop keys the mirror handle posts, as "<key>=<bool or int>".
class KeyRecorder : public PMNotification {
 public:
  // Subscribes this recorder to each of the nine keys in kKeys; the destructor removes each one
  // again, so the notification manager keeps no pointer to a recorder that has gone.
  KeyRecorder() {
    for (const char* key : kKeys)
      NotificationManager::GetNotificationManager()->AddNotification(key, this);
  }
  ~KeyRecorder() {
    for (const char* key : kKeys)
      NotificationManager::GetNotificationManager()->RemoveNotification(key, this);
  }
  // Bools become "true" or "false" and 32-bit ints their decimal text; any other value type is
  // recorded as "?", so an unexpected type fails the comparison instead of passing silently.
  void OnNotified(const std::string& name, PMDictionary* payload) override {
    const PMObj& value = payload->at("VALUE");
    std::string text = "?";
    if (value.GetType() == OT_BLN)
      text = static_cast<bool>(value) ? "true" : "false";
    else if (value.GetType() == OT_S32)
      text = std::to_string(static_cast<int>(value));
    // OnNotified and Take share posts_ under this mutex, so a post made on another thread cannot
    // interleave with a test reading the list.
    std::lock_guard<std::mutex> lock(mutex_);
    posts_.push_back(name + "=" + text);
  }
  // Swaps the list out, returning every post since the last Take and leaving it empty; tests also
  // call it only to drop earlier posts.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> posts;
    posts.swap(posts_);
    return posts;
  }

 private:
  // Only these keys are recorded; a post under any other key never reaches the recorder.
  static constexpr const char* kKeys[] = {
      "PM_Desktop_Reconstruct",       "PM_Desktop_MirrorArea",       "PM_Desktop_MirrorArea_Left",
      "PM_Desktop_MirrorArea_Top",    "PM_Desktop_MirrorArea_Width", "PM_Desktop_MirrorArea_Height",
      "PM_Desktop_MirrorArea_Change", "PM_Desktop_Extended",         "PM_Desktop_MirrorMain"};
  std::mutex mutex_;
  std::vector<std::string> posts_;
};

TEST(TVXFeatureTest, TranslatesNamesAndIds) {
  const struct {
    const char* name;
    TVXFeature::FeatureID id;
  } names[] = {
      {"PM_Feature_Desktop", TVXFeature::FeatureID_ScreenMirror},
      {"PM_Feature_Cam", TVXFeature::FeatureID_Camera},
      {"", TVXFeature::FeatureID_None},
      {"PM_Feature_ImageCast", TVXFeature::FeatureID_None},
      {"pm_feature_desktop", TVXFeature::FeatureID_None},
  };
  // Names match exactly and case-sensitively: an empty, unknown or lower-case name all give
  // FeatureID_None.
  for (const auto& c : names)
    EXPECT_EQ(c.id, TVXFeature::TranslateFeatureName(c.name)) << c.name;

  const struct {
    int id;
    int sent;
  } ids[] = {{1, 1}, {2, 2}, {7, 0}, {0, 0}};
  // Ids 1 and 2 pass through unchanged, while the unknown 7 and None's 0 both translate to 0.
  for (const auto& c : ids)
    EXPECT_EQ(c.sent, TVXFeature::TranslateFeatureID(static_cast<TVXFeature::FeatureID>(c.id)))
        << c.id;
}

class ScreenMirrorTest : public ::testing::Test {
 protected:
  tvxtest::ServerEnvironment env_;
  // Declared after env_, so the recorder is destroyed first and unsubscribes while the environment
  // still exists.
  KeyRecorder keys_;
};

TEST_F(ScreenMirrorTest, AHandleBelongsToTheDefaultServerAndItsHooksPostTheDesktopKeys) {
  TVXScreenMirror mirror;
  EXPECT_EQ(TVXFeature::FeatureID_ScreenMirror, mirror.m_FeatureID);
  EXPECT_EQ(env_.server(), mirror.m_pServer);
  EXPECT_EQ(0, mirror.getCurrentMode());
  EXPECT_FALSE(mirror.isMirrorArea());
  // A new handle is in state 5, the same idle status the server's feature changes end at.
  EXPECT_EQ(5, mirror.m_FeatureState);

  // A start reconstructs the desktop for mirroring, whatever the area.
  mirror.OnFeatureStart();
  // With mode 0 the reconstruction is posted true; with mode 1 below it is posted false, so the
  // value follows the mode.
  EXPECT_EQ(keys_.Take(), (std::vector<std::string>{"PM_Desktop_Reconstruct=true"}));
  mirror.m_CurrentMode = 1;
  mirror.OnFeatureStart();
  EXPECT_EQ(keys_.Take(), (std::vector<std::string>{"PM_Desktop_Reconstruct=false"}));
  mirror.m_CurrentMode = 0;
  mirror.OnFeatureDidStart();
  // Only the did-start hook moves the state to 2; the start hook posts but leaves the state alone.
  EXPECT_EQ(2, mirror.m_FeatureState);

  // A stop with an area on ends the area after the reconstruction.
  EXPECT_TRUE(mirror.StartMirrorArea());
  EXPECT_TRUE(mirror.isMirrorArea());
  // Drops the posts of StartMirrorArea so only the stop's posts are compared.
  keys_.Take();
  mirror.OnFeatureStop();
  EXPECT_EQ(keys_.Take(), (std::vector<std::string>{"PM_Desktop_Reconstruct=true",
                                                    "PM_Desktop_MirrorArea=false"}));
  EXPECT_FALSE(mirror.isMirrorArea());
  // Without an area the stop posts the reconstruction only.
  mirror.OnFeatureStop();
  EXPECT_EQ(keys_.Take(), (std::vector<std::string>{"PM_Desktop_Reconstruct=true"}));
  mirror.OnFeatureDidStop();
  // The did-stop hook returns the state to the idle 5.
  EXPECT_EQ(5, mirror.m_FeatureState);
  // Nothing restarts a mirror after it started.
  mirror.OnFeatureDidRestart();
  EXPECT_TRUE(keys_.Take().empty());
}

TEST_F(ScreenMirrorTest, TheAreaChangePostsItsFourSidesThenTheChange) {
  TVXScreenMirror mirror;
  mirror.ChangeMirrorArea(10, 20, 640, 360);
  // The order is fixed: left, top, width, height, and only then the change flag.
  EXPECT_EQ(keys_.Take(), (std::vector<std::string>{
                              "PM_Desktop_MirrorArea_Left=10", "PM_Desktop_MirrorArea_Top=20",
                              "PM_Desktop_MirrorArea_Width=640", "PM_Desktop_MirrorArea_Height=360",
                              "PM_Desktop_MirrorArea_Change=true"}));
}

TEST_F(ScreenMirrorTest, DisplayModeGivesExtendedAndMirrorMain) {
  // Extended is true exactly for mode 1; MirrorMain is true only when the mode is not 1 and the
  // selector is 0, e.g. mode 0 with selector 2 gives both false.
  const struct {
    int mode;
    int selector;
    const char* extended;
    const char* mirror_main;
  } cases[] = {
      {1, 0, "PM_Desktop_Extended=true", "PM_Desktop_MirrorMain=false"},
      {0, 0, "PM_Desktop_Extended=false", "PM_Desktop_MirrorMain=true"},
      {0, 2, "PM_Desktop_Extended=false", "PM_Desktop_MirrorMain=false"},
      {1, 2, "PM_Desktop_Extended=true", "PM_Desktop_MirrorMain=false"},
      // Neither mirror nor extended: the main display is mirrored.
      {5, 0, "PM_Desktop_Extended=false", "PM_Desktop_MirrorMain=true"},
  };
  TVXScreenMirror mirror;
  // One handle serves every case; each iteration takes its posts, so a case sees only its own two.
  for (const auto& c : cases) {
    mirror.m_CurrentMode = c.mode;
    mirror.m_DisplaySelector = c.selector;
    mirror.SetDisplayMode2Core();
    EXPECT_EQ(keys_.Take(), (std::vector<std::string>{c.extended, c.mirror_main}))
        << c.mode << "/" << c.selector;
  }
}

TEST(AppSettingTest, OneInstanceWithItsDefaults) {
  AppSetting* setting = AppSetting::GetDefaultSetting();
  ASSERT_NE(nullptr, setting);
  EXPECT_EQ(setting, AppSetting::GetDefaultSetting());
  EXPECT_EQ(
      0, setting->m_nSetting0 | setting->m_nSetting1 | setting->m_nSetting2 | setting->m_nSetting3);
  EXPECT_TRUE(setting->m_bSetting0);
  EXPECT_FALSE(setting->m_bSetting1);
  EXPECT_FALSE(setting->m_bSetting2);
  EXPECT_TRUE(setting->m_strSetting.empty());

  setting->m_nSetting2 = 9;
  setting->m_bSetting0 = false;
  setting->m_strSetting = "x";
  // Reset2Default restores the defaults in place and hands back the same object.
  EXPECT_EQ(setting, AppSetting::Reset2Default(setting));
  EXPECT_EQ(0, setting->m_nSetting2);
  EXPECT_TRUE(setting->m_bSetting0);
  EXPECT_TRUE(setting->m_strSetting.empty());

  // Forgotten, not deleted: the next call makes a new one.
  AppSetting::ReleaseDefaultSetting();
  AppSetting* next = AppSetting::GetDefaultSetting();
  EXPECT_NE(setting, next);
  // Both objects are deleted here because releasing only forgets the pointer.
  delete setting;
  delete next;
  // Forgets the deleted one too, so a later GetDefaultSetting makes a fresh instance.
  AppSetting::ReleaseDefaultSetting();
}

}  // namespace tvx_screen_mirror_test
