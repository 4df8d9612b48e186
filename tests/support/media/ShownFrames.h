// What a receiving end's desktop joiner shows: the frame render of the running joiner's platform
// desktop (category 22's native render on this machine), told to write the access units it is
// handed to a file, and the sizes of what it was handed.
#ifndef TESTS_SUPPORT_MEDIA_SHOWNFRAMES_H_
#define TESTS_SUPPORT_MEDIA_SHOWNFRAMES_H_

#include <cstddef>
#include <string>

#include "PMFeature/Desktop.h"
#include "common/FacilityManager.h"
#include "platform/native_render/native_frame_render.h"

namespace pmtest {

// Any thread while the joiner runs: its frame render, or null.
native_render::NativeFrameRender* RunningFrameRender();

// Any thread while the joiner runs, before the frames come: the running frame render writes the
// access units as they came to |file| from now on; null when there is none or the file could not
// be made.
native_render::NativeFrameRender* RecordShownUnits(const std::string& file);

// Blocks until |render| (may be null) had |n| calls, at most |ms|: their sizes as "a,b,c", or
// the empty text when they did not come.
std::string ShownSizes(native_render::NativeFrameRender* render, size_t n, int ms);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_SHOWNFRAMES_H_
