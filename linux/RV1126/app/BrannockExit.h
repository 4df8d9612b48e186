// The exit statuses of the Brannock program. Scripts that start the program again, as the device
// would boot, tell these apart.
//
//   0  the program ended orderly after SIGINT or SIGTERM
//   1  a second SIGINT or SIGTERM came while the program was ending: it ended at once, without
//      finishing its shutdown
//   3  "reboot requested": a build for this PC, whose command runner starts no program, was asked
//      to reboot (after pairing mode); it ended orderly in place of the reboot
#ifndef LINUX_RV1126_APP_BRANNOCKEXIT_H_
#define LINUX_RV1126_APP_BRANNOCKEXIT_H_

const int kBrannockExitOrderly = 0;
const int kBrannockExitForced = 1;
const int kBrannockExitRebootRequested = 3;

#endif  // LINUX_RV1126_APP_BRANNOCKEXIT_H_
