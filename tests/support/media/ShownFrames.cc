/*
 * Finds the frame render behind the running "Desktop_Linux" facility, points it at a file for the
 * video data it receives, and later reports the sizes of the calls it saw; both helpers go through
 * RunningFrameRender.
 */
#include "tests/support/media/ShownFrames.h"

namespace pmtest {

native_render::NativeFrameRender* RunningFrameRender() {
  Desktop* desktop =
      static_cast<Desktop*>(FacilityManager::GetFacilityManager()->GetFacility("Desktop_Linux"));
  if (!desktop)
    return nullptr;
  // dynamic_cast yields null when the desktop's render is of another type, so callers get null
  // rather than a render of the wrong kind.
  return dynamic_cast<native_render::NativeFrameRender*>(desktop->GetVideoFrameRender());
}

native_render::NativeFrameRender* RecordShownUnits(const std::string& file) {
  native_render::NativeFrameRender* render = RunningFrameRender();
  if (!render || !render->SetOutputFiles(file, ""))
    return nullptr;
  render->SetRecordType(native_render::NativeFrameRender::kVideoData);
  return render;
}

std::string ShownSizes(native_render::NativeFrameRender* render, size_t n, int ms) {
  std::string sizes;
  if (render && render->WaitCalls(n, ms)) {
    for (const native_render::RenderCall& call : render->Calls())
      sizes += (sizes.empty() ? "" : ",") + std::to_string(call.size);
  }
  return sizes;
}

}  // namespace pmtest
