/*
 * Gives init_server_data, SetWifiThread and UpdateServerIP empty bodies; KeyThread only sleeps
 * until sDoAbort.
 */
#include "capture-server/device_threads.h"

#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_state.h"

void init_server_data() {}

void SetWifiThread() {}

void KeyThread() {
  while (!sDoAbort)
    quenlow::SleepMs(1000);
}

void UpdateServerIP() {}
