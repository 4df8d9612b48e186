/*
 * Builds an easymedia chain of ALSA capture, then AAC encoder, then link flow, and sends each
 * encoded packet through audio_socket to the address set by set_audio_destination.
 * create_audio_streaming must run before any packet arrives; it wires the three flows and sets
 * audio_packet_cb as the link flow's handler last. destroy_audio_streaming undoes the links before
 * releasing the flows. The destination is shared under a mutex and the socket through an atomic,
 * while the flow pointers belong to the stream thread alone.
 */
#include "capture-server/audio_stream.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/socket_seam.h"

// audio_packet_cb treats any value of 0 or below as no socket, so storing 0 also stops sending.
std::atomic<int> audio_socket{-1};

namespace {

// The callback takes one copy per packet, so all pieces of a packet go to the same address even if
// it changes meanwhile.
std::mutex audio_addr_lock;  // guards audio_addr
sockaddr_in audio_addr = {};

// The chain, the stream thread's only.
std::shared_ptr<easymedia::Flow> capture_flow;
std::shared_ptr<easymedia::Flow> enc_flow;
std::shared_ptr<easymedia::Flow> link_flow;

}  // namespace

void set_audio_destination(const sockaddr_in& address) {
  std::lock_guard<std::mutex> lock(audio_addr_lock);
  audio_addr = address;
}

sockaddr_in audio_destination() {
  std::lock_guard<std::mutex> lock(audio_addr_lock);
  return audio_addr;
}

// Unknown codecs give an empty string, which then goes into the flow parameters as the data type.
const char* codec_type_name(int codecType) {
  switch (codecType) {
    case easymedia::CODEC_TYPE_AAC:
      return "audio:aac";
    case easymedia::CODEC_TYPE_MP2:
      return "audio:mp2";
    case easymedia::CODEC_TYPE_VORBIS:
      return "audio:vorbis";
    case easymedia::CODEC_TYPE_G711A:
      return "audio:g711a";
    case easymedia::CODEC_TYPE_G711U:
      return "audio:g711U";
    case easymedia::CODEC_TYPE_G726:
      return "audio:g726";
    case easymedia::CODEC_TYPE_H264:
      return "video:h264";
    case easymedia::CODEC_TYPE_H265:
      return "video:h265";
    case easymedia::CODEC_TYPE_JPEG:
      return "image:jpeg";
    default:
      return "";
  }
}

// The 13-bit frame length counts the 7 header bytes and is spread over bytes 3 to 5. For a
// 500-byte payload the total is 507, giving header[3] 0x80, header[4] 0x3F (507 >> 3 is 63) and
// header[5] 0x7F ((507 & 7) is 3, shifted left by 5, ORed with 0x1F). Only the low 13 bits of the
// total are kept.
void build_adts_header(uint8_t header[7], unsigned int payloadLength) {
  const unsigned int total = payloadLength + 7;
  header[0] = 0xFF;
  header[1] = 0xF1;
  header[2] = 0x4C;
  header[3] = static_cast<uint8_t>(0x80 + ((total >> 11) & 0x03));
  header[4] = static_cast<uint8_t>((total >> 3) & 0xFF);
  header[5] = static_cast<uint8_t>(((total & 0x07) << 5) | 0x1F);
  header[6] = 0xFC;
}

std::shared_ptr<easymedia::Flow> create_flow(const std::string& type,
                                             const std::string& flowParam,
                                             const std::string& streamParam) {
  const std::string param = easymedia::JoinFlowParam(flowParam, streamParam);
  std::shared_ptr<easymedia::Flow> flow = easymedia::CreateFlow(type.c_str(), param.c_str());
  // The null flow is still returned; every caller checks it.
  if (!flow)
    fprintf(stderr, "Create flow %s failed\n", type.c_str());
  return flow;
}

std::shared_ptr<easymedia::Flow> create_alsa_capture_flow(const std::string& device,
                                                          const easymedia::SampleInfo& info) {
  const std::string flowParam = "name=alsa_capture_stream\n";
  const std::string streamParam = "device=" + device +
                                  "\nsample_format=" + easymedia::SampleFmtToString(info.fmt) +
                                  "\nchannel_num=" + std::to_string(info.channels) +
                                  "\nframe_num=" + std::to_string(info.nb_samples) +
                                  "\nsample_rate=" + std::to_string(info.sample_rate) + "\n";
  // Without a capture flow the stream goes on silent rather than ending the process.
  std::shared_ptr<easymedia::Flow> flow = create_flow("source_stream", flowParam, streamParam);
  if (flow)
    quenlow_log("%s flow ready!\n", "source_stream");
  return flow;
}

std::shared_ptr<easymedia::Flow> create_audio_read_flow(const std::string& device,
                                                        easymedia::SampleInfo* info) {
  // The caller's info is rewritten to S16, so the capture side always records 16-bit samples
  // whatever format came in.
  info->fmt = easymedia::SAMPLE_FMT_S16;
  return create_alsa_capture_flow(device, *info);
}

std::shared_ptr<easymedia::Flow> create_audio_enc_flow(const easymedia::SampleInfo& info,
                                                       int codecType,
                                                       const std::string& extraParam) {
  // Vorbis uses libvorbisenc; every other codec goes to ffmpeg_aud.
  const std::string flowParam =
      std::string("name=") +
      (codecType == easymedia::CODEC_TYPE_VORBIS ? "libvorbisenc" : "ffmpeg_aud") +
      "\noutput_data_type=" + codec_type_name(codecType) +
      "\ninput_data_type=" + easymedia::SampleFmtToString(info.fmt) + "\n";
  std::shared_ptr<easymedia::Flow> flow = create_flow("audio_enc", flowParam, extraParam);
  if (flow)
    quenlow_log("%s flow ready!\n", "audio_enc");
  return flow;
}

std::string build_audio_param(const easymedia::SampleInfo& info,
                              int codecType,
                              int bitRate,
                              float quality) {
  easymedia::AudioConfig config;
  config.sample_info = info;
  config.bit_rate = bitRate;
  config.quality = quality;
  return easymedia::AudioConfigToParam(config, codec_type_name(codecType));
}

// Returns 0 once the chain is wired, or 1 after resetting whatever flows were already made.
int create_audio_streaming() {
  quenlow_log("\n ###Hello Audio streaming####\n");
  const char* linkType = "link_flow";
  const std::string linkParam = "input_data_type=audio:aac\n";
  quenlow_log("\nparam 3:\n%s\n", linkParam.c_str());
  quenlow_log("\n####flow_name####%s\n", linkType);
  link_flow = easymedia::CreateFlow(linkType, linkParam.c_str());
  if (!link_flow) {
    quenlow_log("Create flow %s failed %d\n", linkType, 1874);
    capture_flow.reset();
    return 1;
  }
  easymedia::SampleInfo info;
  info.fmt = easymedia::SAMPLE_FMT_FLTP;
  info.channels = 2;
  info.sample_rate = 48000;
  info.nb_samples = 1024;
  // The encoder parameters are built now, while info.fmt is still FLTP, because
  // create_audio_read_flow rewrites it to S16.
  const std::string encParam = build_audio_param(info, easymedia::CODEC_TYPE_AAC, 192000, 1.0f);

  quenlow_log("To create_audio_read_flow %d\n", 1894);
  capture_flow = create_audio_read_flow("default", &info);
  if (!capture_flow) {
    quenlow_log("create_audio_read_flow failed\n");
    capture_flow.reset();
    link_flow.reset();
    return 1;
  }
  quenlow_log("To create_audio_enc_flow %d\n", 1903);
  // The encoder's input type is set back to FLTP after the capture step changed it.
  info.fmt = easymedia::SAMPLE_FMT_FLTP;
  enc_flow = create_audio_enc_flow(info, easymedia::CODEC_TYPE_AAC, encParam);
  if (!enc_flow) {
    quenlow_log("audioType failed\n");
    capture_flow.reset();
    link_flow.reset();
    return 1;
  }
  quenlow_log("To link flow %d\n", 1915);
  // Links run upstream to downstream: capture feeds the encoder, which feeds the link flow.
  capture_flow->AddDownFlow(enc_flow, 0, 0);
  enc_flow->AddDownFlow(link_flow, 0, 0);
  quenlow_log("To SetAudioHandler flow %d\n", 1920);
  // The handler goes on only after the chain is linked, so packets reach audio_packet_cb only from
  // a complete chain.
  link_flow->SetAudioHandler(audio_packet_cb);
  quenlow_log("To SetAudioHandler flow end %d\n", 1923);
  return 0;
}

// Each unlink checks both of its ends, so this also runs on a partly built or already destroyed
// chain; it always returns 0.
int destroy_audio_streaming() {
  if (enc_flow && link_flow)
    enc_flow->RemoveDownFlow(link_flow);
  link_flow.reset();
  if (capture_flow && enc_flow)
    capture_flow->RemoveDownFlow(enc_flow);
  enc_flow.reset();
  capture_flow.reset();
  return 0;
}

void audio_packet_cb(unsigned char* data, unsigned int size, int64_t timestampUs) {
  (void)timestampUs;
  // Packets are dropped unless the state is STREAMING and the stream is not muted.
  if (sStatu != STREAMING || sMute)
    return;
  const sockaddr_in to = audio_destination();
  unsigned int offset = 0;
  while (offset < size) {
    // Abort is checked before every piece, so a long packet stops partway through.
    if (sDoAbort) {
      quenlow_log("########sDoAbort! Line=%d\n", 1709);
      return;
    }
    // The socket is read again for each piece, so one cleared in the middle of a packet stops the
    // rest.
    const int fd = audio_socket;
    if (fd <= 0)
      return;
    // A packet larger than kAudioDatagramMax goes out as several datagrams, the last one carrying
    // the remainder.
    const unsigned int piece =
        size - offset < kAudioDatagramMax ? size - offset : kAudioDatagramMax;
    const ssize_t sent = quenlow::SeamSendTo(fd, data + offset, piece, 0,
                                             reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    // A failed or empty send drops the rest of the packet and sets the state to OFFLINE, which
    // makes later packets return at once; "written" in the log is the number of bytes still
    // unsent.
    if (sent <= 0) {
      const int error = errno;
      quenlow_log("########sendto fail p=%d! written=%d ,errno %d Line=%d\n",
                  static_cast<int>(sent), static_cast<int>(size - offset), error, 1720);
      sStatu = OFFLINE;
      return;
    }
    // Advancing by the count actually sent means a short send has its remainder sent in the next
    // datagram.
    offset += static_cast<unsigned int>(sent);
  }
}
