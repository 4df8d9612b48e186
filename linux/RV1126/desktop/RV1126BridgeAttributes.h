// What the HDMI bridge reports of its source through sysfs (the picture's size and rate, the
// sound's sampling rate) and the side switch that selects video mode, read under the device root
// (PMRootPath). Device text is taken only when every field of it parsed and lies in range;
// anything else leaves the caller's fallback in place.
//
// Any thread. Each call opens, reads and closes its file and never blocks beyond that read.
#ifndef LINUX_RV1126_DESKTOP_RV1126BRIDGEATTRIBUTES_H_
#define LINUX_RV1126_DESKTOP_RV1126BRIDGEATTRIBUTES_H_

extern const char kRV1126BridgeVideoAttribute[];  // ".../2-002b/lt6911c_video"
extern const char kRV1126BridgeAudioAttribute[];  // ".../2-002b/lt6911c_audio"
extern const char kRV1126SideSwitch[];            // "/sys/class/gpio/gpio111/value"

// The ranges in which the bridge's values are taken.
const int kRV1126SourceSideMax = 8192;      // width and height: 1 to this
const float kRV1126SourceFpsMax = 240.0f;   // frame rate: above 0, at most this
const int kRV1126SamplingRateMax = 192000;  // sampling rate: 1 to this

// Reads "<width>x<height>@<fps>" from the video attribute into the three outputs. A missing file
// leaves them as the caller filled them, silently; a text of which a field is missing, malformed
// or out of range leaves all three so too, with a warning. Once the file was read, logs
// "RV1126_Get_Src_Resolution_FPS " with the values in effect as "<width>x<height>@<fps>".
void RV1126_Get_Src_Resolution_FPS(int& width, int& height, float& fps);

// Reads "<rate>" (Hz) from the audio attribute into |*rate| under the same rule; logs
// "Get_Src_Sampling_Rate " and the value in effect once the file was read.
void Get_Src_Sampling_Rate(int* rate);

// True when the side switch reads '0' (video mode); a missing file, an empty one, '1' or anything
// else is normal mode. A read that fails is logged as an error.
bool check_if_video_mode();

#endif  // LINUX_RV1126_DESKTOP_RV1126BRIDGEATTRIBUTES_H_
