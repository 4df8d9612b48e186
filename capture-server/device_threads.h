// The threads main starts beside the command thread and the loading of the stored server
// address, each declared in the header of its own part.
#ifndef CAPTURE_SERVER_DEVICE_THREADS_H_
#define CAPTURE_SERVER_DEVICE_THREADS_H_

#include "capture-server/button.h"          // KeyThread
#include "capture-server/discovery.h"       // UpdateServerIP
#include "capture-server/server_address.h"  // init_server_data
#include "capture-server/wifi.h"            // SetWifiThread

#endif  // CAPTURE_SERVER_DEVICE_THREADS_H_
