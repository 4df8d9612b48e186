// The test and fuzz harnesses' reset of the whole capture server. It sits above every unit it
// resets, so that the shared state below them need not know them.
#ifndef CAPTURE_SERVER_QUENLOW_RESET_H_
#define CAPTURE_SERVER_QUENLOW_RESET_H_

// Test and fuzz harnesses only, while no thread of the capture server runs: puts every variable
// back to its initial value (the video ports from the network configuration), frees the frame
// queue, closes hidg0, and forgets what the HID input, the command server, the video stream and
// sender and the audio stream kept.
void reset_quenlow_state();

#endif  // CAPTURE_SERVER_QUENLOW_RESET_H_
