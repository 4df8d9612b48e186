// The threads main starts beside the command thread: Wi-Fi set-up, the button, and the
// discovery of the server's address; and the loading of the stored server address.
//
// Their bodies here end as the shutdown needs them to and do nothing else yet: SetWifiThread and
// UpdateServerIP return at once, KeyThread waits in 1 s steps of the clock for sDoAbort, and
// init_server_data stores nothing.
#ifndef CAPTURE_SERVER_DEVICE_THREADS_H_
#define CAPTURE_SERVER_DEVICE_THREADS_H_

// Main, before the threads start. Loads the stored server address files.
void init_server_data();
// Thread body, started by main; one configuration pass.
void SetWifiThread();
// Thread body, started by main; waited for at the shutdown. Ends on sDoAbort.
void KeyThread();
// Thread body, started by main; ends after the first reply from the stored server MAC.
void UpdateServerIP();

#endif  // CAPTURE_SERVER_DEVICE_THREADS_H_
