#include "RERireza/BelongingsRecord.h"

#include <cstdlib>
#include <cstring>

namespace {

// The target's copy of one block: its own storage of the source's length, or no value at all.
// A length that reads as negative or that has no storage behind it gives no value, so that a
// non-zero length never stands without a block.
void CopyBlock(const uint8_t* from, uint32_t from_len, uint8_t** to, uint32_t* to_len) {
  *to = nullptr;
  *to_len = 0;
  const uint32_t len = from ? from_len : 0;
  if (static_cast<int32_t>(len) <= 0)
    return;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(len));
  if (!block)
    return;
  std::memcpy(block, from, len);
  *to = block;
  *to_len = len;
}

}  // namespace

BelongingsRecord::BelongingsRecord()
    : Valid(0),
      DefaultFeature(0),
      SupportFeatures(0),
      RequestFeature(0),
      FeatureOptionMask(0xffff),
      Port(0),
      DeviceID(0),
      State(0),
      Source(0),
      PeerUID(nullptr),
      PeerUIDLength(0),
      MACAddress(nullptr),
      MACAddressLength(0),
      Attribute(0),
      SpareByte0(0),
      SpareU32{},
      SpareU16{},
      Domain(nullptr),
      Version(0),
      SpareU32b{},
      SpareByte1(0) {}

BelongingsRecord::~BelongingsRecord() {
  FreeBlocks();
}

BelongingsRecord::BelongingsRecord(const BelongingsRecord& other) : BelongingsRecord() {
  *this = other;
}

void BelongingsRecord::FreeBlocks() {
  std::free(PeerUID);
  PeerUID = nullptr;
  std::free(MACAddress);
  MACAddress = nullptr;
}

BelongingsRecord& BelongingsRecord::operator=(const BelongingsRecord& other) {
  // The blocks are freed before they are copied, which would lose a record's own values.
  if (this == &other)
    return *this;
  FreeBlocks();
  CopyBlock(other.PeerUID, other.PeerUIDLength, &PeerUID, &PeerUIDLength);
  CopyBlock(other.MACAddress, other.MACAddressLength, &MACAddress, &MACAddressLength);
  Properties.clear();
  for (const auto& entry : other.Properties)
    Properties[entry.first] = entry.second;

  Valid = other.Valid;
  DefaultFeature = other.DefaultFeature;
  SupportFeatures = other.SupportFeatures;
  RequestFeature = other.RequestFeature;
  FeatureOptionMask = other.FeatureOptionMask;
  PeerName = other.PeerName;
  UserName = other.UserName;
  Password = other.Password;
  IP = other.IP;
  SpareString0 = other.SpareString0;
  LocalName = other.LocalName;
  DisplayVersionNumber = other.DisplayVersionNumber;
  Port = other.Port;
  DeviceID = other.DeviceID;
  State = other.State;
  Source = other.Source;
  Attribute = other.Attribute;
  SpareString1 = other.SpareString1;
  SpareString2 = other.SpareString2;
  SpareByte0 = other.SpareByte0;
  std::memcpy(SpareU32, other.SpareU32, sizeof(SpareU32));
  std::memcpy(SpareU16, other.SpareU16, sizeof(SpareU16));
  Domain = other.Domain;
  Version = other.Version;
  std::memcpy(SpareU32b, other.SpareU32b, sizeof(SpareU32b));
  for (int i = 0; i < 5; ++i)
    SpareStrings[i] = other.SpareStrings[i];
  SpareByte1 = other.SpareByte1;
  return *this;
}
