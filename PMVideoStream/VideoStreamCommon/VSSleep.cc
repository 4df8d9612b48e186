#include "PMVideoStream/VideoStreamCommon/VSSleep.h"

#include <unistd.h>

#include "common/PMSystemTick.h"

void VSSleepMs(int ms) {
  if (ms <= 0)
    return;
  if (PMSystemTick* tick = PMGetSystemTick())
    tick->Delay(static_cast<unsigned int>(ms));
  else
    usleep(static_cast<useconds_t>(ms) * 1000);
}
