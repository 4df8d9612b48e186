// Stand-in bodies of the controller's button members until the button logic lands: the
// long-press thread only waits to be stopped, and presses and mirror requests do nothing.
#include "linux/RV1126/app/ScreenStreamerInstance.h"

void* ScreenStreamerInstance::Event_Thread_Check_BTN(void* instance) {
  if (instance)
    static_cast<ScreenStreamerInstance*>(instance)->Thread_Check_BTN();
  return nullptr;
}

void ScreenStreamerInstance::Thread_Check_BTN() {
  m_BTNStop.Wait(-1);
}

void ScreenStreamerInstance::ButtonTriggered(int32_t /*key*/, int32_t /*value*/) {}

void ScreenStreamerInstance::execStartMirror() {}

void ScreenStreamerInstance::execStopMirror() {}

void ScreenStreamerInstance::SendStartMirrorCMD() {}

void ScreenStreamerInstance::SendStopMirrorCMD() {}

int64_t ScreenStreamerInstance::elapsed_ms(struct timespec begin, struct timespec now) {
  return (static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000) -
         (static_cast<int64_t>(begin.tv_sec) * 1000 + begin.tv_nsec / 1000000);
}

void ScreenStreamerInstance::RecordStopMirrorBegin() {}
