// The authentication message between two devices: a packet header and a 404-byte payload that
// holds either the connecting device's request or the answering device's answer.
//
// The payload is also the binary encoding, so its layout is fixed; in memory every field is in
// host order, and the binary translator converts the fields that travel in network order
// (marked "net" below). Texts are zero-terminated within their fields.
//
// A message is zero-filled (Clear, or value-initialisation) before it is filled or decoded into.
// A plain value: no lock, one thread at a time.
#ifndef RERIREZA_BROKER_MSG_AUTH_H_
#define RERIREZA_BROKER_MSG_AUTH_H_

#include <cstddef>
#include <cstdint>

#include "RERireza/PMPacketHeader.h"

const size_t BROKER_MSG_AUTH_PAYLOAD_SIZE = 404;

struct Broker_MSG_Auth {
  union PayloadType {
    struct AuthRequestType {
      char UserName[60];              //   0: at most 59 characters
      char Password[60];              //  60: MD5 of the password, 32 lower-case hex digits
      uint16_t VideoWidth;            // 120 net: width the client proposes
      uint16_t VideoHeight;           // 122 net
      uint32_t FeatureRequirements;   // 124: requirement bits of the requested feature
      uint32_t FeatureOptions;        // 128 net: option bits asked for
      uint32_t RequestFeature;        // 132 net: feature id asked for
      uint16_t DeviceID;              // 136 net: the client's device id
      uint8_t UsingServerVideoDim;    // 138: 1 takes the answering side's video size
      uint8_t Pad0;                   // 139
      char PeerName[128];             // 140: the client device, at most 127 characters
      uint8_t Reserved0;              // 268
      uint8_t FeatureOptionsDefault;  // 269: 1 asks for the answering side's default options
      char PBCName[128];              // 270: the client's playback controller, or empty
      uint8_t Pad1[2];                // 398
      uint32_t DefaultFeature;        // 400: feature id proposed as default, 0 none
    };
    struct AuthResponseType {
      uint8_t Accept;                //   0: 0 accepted, anything else refuses
      uint8_t Pad0;                  //   1
      uint16_t DeviceID;             //   2 net: the answering device's id
      uint8_t Reserved0[20];         //   4
      uint32_t FeatureRequirements;  //  24: requirement bits settled
      uint32_t FeatureOptions;       //  28 net: option bits granted
      uint32_t Reserved1;            //  32 net: written 1, not read
      uint32_t Reserved2;            //  36 net: written 0, not read
      uint32_t VideoWidthHeight;     //  40 net: width in the high half, height in the low
      uint32_t VideoPort;            //  44: the answering side's channel service port
      uint32_t AudioPort;            //  48
      int32_t AcceptorToken;         //  52: presented when the client opens channels
      uint8_t AdminExist;            //  56: administrator state of the conference
      uint8_t BackChannelFlags;      //  57: back-channel permission flags
      uint8_t Reserved3[346];        //  58

      uint16_t VideoWidth() const { return static_cast<uint16_t>(VideoWidthHeight >> 16); }
      uint16_t VideoHeight() const { return static_cast<uint16_t>(VideoWidthHeight & 0xffff); }
    };

    AuthRequestType AuthRequest;
    AuthResponseType AuthResponse;
    uint8_t Bytes[BROKER_MSG_AUTH_PAYLOAD_SIZE];
  };

  // Zero-fills the whole message. Any thread that owns it; does not block.
  void Clear();

  // Copies |len| bytes of |text| (need not be terminated) into a text field of |field_size|
  // bytes, cut so that the field always ends in a zero and no UTF-8 character is split; the rest
  // of the field is zeroed. Returns the number of bytes kept. Does not block.
  static size_t CopyText(char* field, size_t field_size, const char* text, size_t len);
  // The length of the text in a field of |field_size| bytes: up to its first zero, and never
  // the field's last byte, which belongs to the terminator.
  static size_t TextLength(const char* field, size_t field_size);

  // The packet header fields, in host order through the accessors: type 1 for a request and
  // 0 for an answer, the protocol version bytes and the body length.
  PMPacketHeader Header;
  PayloadType Payload;
};

static_assert(sizeof(Broker_MSG_Auth::PayloadType) == BROKER_MSG_AUTH_PAYLOAD_SIZE,
              "the payload is 404 bytes on the wire");
static_assert(offsetof(Broker_MSG_Auth::PayloadType::AuthRequestType, DefaultFeature) == 400,
              "request layout");
static_assert(offsetof(Broker_MSG_Auth::PayloadType::AuthRequestType, PBCName) == 270,
              "request layout");
static_assert(offsetof(Broker_MSG_Auth::PayloadType::AuthResponseType, BackChannelFlags) == 57,
              "answer layout");

#endif  // RERIREZA_BROKER_MSG_AUTH_H_
