// A peer device's record: where the peer is reached, who it is, what it offers, through which
// live domain it was found, and the credentials and choices with which this device logs in to
// it. Discovery fills records, the application keeps its own copies, and the player hands a
// record to the broker, which authenticates through the record's domain.
//
// A record is a plain value without a lock: one thread uses it at a time. It owns its texts, its
// two byte blocks and its property map; the blocks are allocated with malloc and released with
// free, and a length of 0 means that the record holds no such value, whether or not storage is
// present. |Domain| only refers to a domain that the player owns.
#ifndef RERIREZA_BELONGINGSRECORD_H_
#define RERIREZA_BELONGINGSRECORD_H_

#include <cstdint>
#include <string>

#include "common/PMDictionary.h"

class PMLiveDomain;

// Values of BelongingsRecord::State.
enum {
  BELONGINGS_STATE_GONE = 0,
  BELONGINGS_STATE_PRESENT = 1,
  BELONGINGS_STATE_NO_AUTH = 2,  // reached without authentication: the broker is skipped
};

// Values of BelongingsRecord::Source.
enum {
  BELONGINGS_SOURCE_DIRECT = 0,  // entered by the application
  BELONGINGS_SOURCE_ADV = 1,     // a UDP answer or an XML probe answer
  BELONGINGS_SOURCE_JSON = 3,    // a JSON probe answer
};

class BelongingsRecord {
 public:
  // Any thread; does not block. Every member takes its initial value: zero, empty, no blocks,
  // no domain, and FeatureOptionMask 0xffff.
  BelongingsRecord();
  // Frees the byte blocks that are present, then the map and the texts.
  ~BelongingsRecord();
  // The same as default construction followed by assignment.
  BelongingsRecord(const BelongingsRecord& other);
  // Deep copy of every member: the target gets blocks of its own (none where the source holds
  // no value), the source's property entries replace all of its own, and |Domain| is copied as
  // a reference. Assigning a record to itself changes nothing. The thread that owns the target;
  // the source is only read. Does not block beyond the allocations.
  BelongingsRecord& operator=(const BelongingsRecord& other);

  // For the command services, which send a peer's credentials with an authorized command. Any
  // thread that may read the record; the texts are copies.
  std::string GetUserName() const { return UserName; }
  std::string GetPassword() const { return Password; }
  // The thread that owns the record.
  void SetUserName(const std::string& name) { UserName = name; }
  void SetPassword(const std::string& password) { Password = password; }

  uint8_t Valid;               // 1 when the record describes a peer
  uint32_t DefaultFeature;     // feature id proposed as default in the authentication request
  uint32_t SupportFeatures;    // feature bits the peer announces
  uint32_t RequestFeature;     // feature id this device asks for when it connects
  uint32_t FeatureOptionMask;  // applied to the feature's option bits in the request
  std::string PeerName;        // the peer's name as discovered
  std::string UserName;        // user name with which this device logs in to the peer
  std::string Password;        // in plain text; only its MD5 digest leaves the device
  std::string IP;              // the peer's IPv4 address, dotted decimal
  std::string SpareString0;
  std::string LocalName;  // name this device presents to the peer; empty: the player's own
  std::string DisplayVersionNumber;  // the peer's display version text
  uint32_t Port;                     // TCP port of the peer's authentication and probe service
  uint32_t DeviceID;                 // the peer's 16-bit device id
  uint32_t State;                    // BELONGINGS_STATE_*
  uint32_t Source;                   // BELONGINGS_SOURCE_*
  uint8_t* PeerUID;                  // the peer's 16-byte unique id, malloc'ed; owned
  uint32_t PeerUIDLength;
  uint8_t* MACAddress;  // the peer's 6-byte MAC address, malloc'ed; owned
  uint32_t MACAddressLength;
  uint8_t Attribute;  // the peer's attribute flags from the discovery answer
  std::string SpareString1;
  std::string SpareString2;
  uint8_t SpareByte0;
  uint32_t SpareU32[2];
  uint16_t SpareU16[3];
  PMLiveDomain* Domain;  // through which the peer was found and is reached; not owned
  uint32_t Version;      // the peer's protocol version: major in the high 16 bits, minor low
  uint32_t SpareU32b[9];
  std::string SpareStrings[5];
  uint8_t SpareByte1;
  PMDictionary Properties;  // named settings for the session with this peer

 private:
  void FreeBlocks();
};

#endif  // RERIREZA_BELONGINGSRECORD_H_
