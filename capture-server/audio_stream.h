// The HDMI sound road of the stream thread: a flow chain of the media SDK's flow library (ALSA
// capture, AAC encoder, link flow) whose link flow hands every AAC access unit to
// audio_packet_cb, which sends it as UDP datagrams to the server's audio port while streaming
// and not muted.
#ifndef CAPTURE_SERVER_AUDIO_STREAM_H_
#define CAPTURE_SERVER_AUDIO_STREAM_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/easymedia/easymedia.h"

// The largest datagram audio_packet_cb sends; a longer packet goes in several.
constexpr unsigned int kAudioDatagramMax = 32768;

// The stream thread's audio socket (-1 or 0: none) and destination. The stream thread writes
// them around the chain's life (the socket is marked -1 after the chain was removed and before
// it is closed); audio_packet_cb reads them.
extern std::atomic<int> audio_socket;
// Any thread. Sets / reads the audio destination.
void set_audio_destination(const sockaddr_in& address);
sockaddr_in audio_destination();

// Stream thread. Builds the chain; 0 when it runs, 1 when a flow could not be made (what was made
// is released; the video goes on).
int create_audio_streaming();
// Stream thread. Removes the chain, from its end; once it returned, audio_packet_cb is not called
// any more. 0.
int destroy_audio_streaming();

// The SDK's thread (the link flow's handler). Sends |data| in datagrams of at most
// kAudioDatagramMax while the state is STREAMING and sMute is false; a failed datagram sets
// OFFLINE. |timestampUs| is not used.
void audio_packet_cb(unsigned char* data, unsigned int size, int64_t timestampUs);

// Stream thread. The flow library's calls as the chain uses them; null when refused.
std::shared_ptr<easymedia::Flow> create_audio_read_flow(const std::string& device,
                                                        easymedia::SampleInfo* info);
std::shared_ptr<easymedia::Flow> create_alsa_capture_flow(const std::string& device,
                                                          const easymedia::SampleInfo& info);
std::shared_ptr<easymedia::Flow> create_audio_enc_flow(const easymedia::SampleInfo& info,
                                                       int codecType,
                                                       const std::string& extraParam);
std::string build_audio_param(const easymedia::SampleInfo& info,
                              int codecType,
                              int bitRate,
                              float quality);
std::shared_ptr<easymedia::Flow> create_flow(const std::string& type,
                                             const std::string& flowParam,
                                             const std::string& streamParam);

// The flow library's type name of codec number |codecType|; empty for an unknown number.
const char* codec_type_name(int codecType);

// The 7-byte ADTS header of an AAC LC, 48 kHz, stereo frame of |payloadLength| bytes into
// |header|. Nothing in the program calls it; the server builds the same header.
void build_adts_header(uint8_t header[7], unsigned int payloadLength);

#endif  // CAPTURE_SERVER_AUDIO_STREAM_H_
