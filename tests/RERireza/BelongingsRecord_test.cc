/*
 * Tests BelongingsRecord's default values, its copy assignment and copy construction, and its
 * credential accessors. Fill sets every member away from its initial value, and ExpectSame
 * compares two records member by member, with the PeerUID and MACAddress blocks compared by
 * content through Bytes. Each test builds records, copies one into another and checks the result.
 * The block tests also check that a copy holds PeerUID and MACAddress storage of its own, so
 * destroying the source leaves the copy's bytes readable.
 */
#include "RERireza/BelongingsRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace belongings_record_test {

// Copies |bytes| into malloc'd storage, the form a record's PeerUID and MACAddress take; the tests
// hand each block to a record and never free it themselves.
uint8_t* Block(const std::vector<uint8_t>& bytes) {
  uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes.size()));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// A null block gives an empty vector whatever |len| says, so a null block with length 16 compares
// equal to no block at all.
std::vector<uint8_t> Bytes(const uint8_t* block, uint32_t len) {
  return block ? std::vector<uint8_t>(block, block + len) : std::vector<uint8_t>();
}

const std::vector<uint8_t> kUid = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                   0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
const std::vector<uint8_t> kMac = {0x02, 0x42, 0xac, 0x11, 0x00, 0x02};

// A record with every member away from its initial value.
void Fill(BelongingsRecord* r) {
  r->Valid = 1;
  r->DefaultFeature = 0x80;
  r->SupportFeatures = 0x1f;
  r->RequestFeature = 1;
  r->FeatureOptionMask = 0x0f0f;
  r->PeerName = "Receiver-7";
  r->UserName = "alice";
  r->Password = "s3cret";
  r->IP = "192.168.1.20";
  r->SpareString0 = "s0";
  r->LocalName = "Brannock";
  r->DisplayVersionNumber = "5.1.3";
  r->Port = 6618;
  r->DeviceID = 0xbeef;
  r->State = 1;
  r->Source = 3;
  r->PeerUID = Block(kUid);
  r->PeerUIDLength = 16;
  r->MACAddress = Block(kMac);
  r->MACAddressLength = 6;
  r->Attribute = 0x21;
  r->SpareString1 = "s1";
  r->SpareString2 = "s2";
  r->SpareByte0 = 7;
  r->SpareU32[1] = 9;
  r->SpareU16[2] = 11;
  r->Domain = reinterpret_cast<PMLiveDomain*>(r);  // any address; never dereferenced
  r->Version = 0x00050001;
  r->SpareU32b[8] = 13;
  r->SpareStrings[4] = "s4";
  r->SpareByte1 = 15;
  // Two entries of different value kinds give the map comparison in ExpectSame something to
  // compare.
  r->Properties["PM_Display_Width"] = PMObj(1920);
  r->Properties["PM_Display_Mode"] = PMObj("mirror");
}

void ExpectSame(const BelongingsRecord& a, const BelongingsRecord& b) {
  EXPECT_EQ(a.Valid, b.Valid);
  EXPECT_EQ(a.DefaultFeature, b.DefaultFeature);
  EXPECT_EQ(a.SupportFeatures, b.SupportFeatures);
  EXPECT_EQ(a.RequestFeature, b.RequestFeature);
  EXPECT_EQ(a.FeatureOptionMask, b.FeatureOptionMask);
  EXPECT_EQ(a.PeerName, b.PeerName);
  EXPECT_EQ(a.UserName, b.UserName);
  EXPECT_EQ(a.Password, b.Password);
  EXPECT_EQ(a.IP, b.IP);
  EXPECT_EQ(a.SpareString0, b.SpareString0);
  EXPECT_EQ(a.LocalName, b.LocalName);
  EXPECT_EQ(a.DisplayVersionNumber, b.DisplayVersionNumber);
  EXPECT_EQ(a.Port, b.Port);
  EXPECT_EQ(a.DeviceID, b.DeviceID);
  EXPECT_EQ(a.State, b.State);
  EXPECT_EQ(a.Source, b.Source);
  // Contents are compared, not addresses; the tests that need distinct addresses check them
  // separately.
  EXPECT_EQ(Bytes(a.PeerUID, a.PeerUIDLength), Bytes(b.PeerUID, b.PeerUIDLength));
  EXPECT_EQ(a.PeerUIDLength, b.PeerUIDLength);
  EXPECT_EQ(Bytes(a.MACAddress, a.MACAddressLength), Bytes(b.MACAddress, b.MACAddressLength));
  EXPECT_EQ(a.MACAddressLength, b.MACAddressLength);
  EXPECT_EQ(a.Attribute, b.Attribute);
  EXPECT_EQ(a.SpareString1, b.SpareString1);
  EXPECT_EQ(a.SpareString2, b.SpareString2);
  EXPECT_EQ(a.SpareByte0, b.SpareByte0);
  EXPECT_EQ(0, std::memcmp(a.SpareU32, b.SpareU32, sizeof(a.SpareU32)));
  EXPECT_EQ(0, std::memcmp(a.SpareU16, b.SpareU16, sizeof(a.SpareU16)));
  EXPECT_EQ(a.Domain, b.Domain);
  EXPECT_EQ(a.Version, b.Version);
  EXPECT_EQ(0, std::memcmp(a.SpareU32b, b.SpareU32b, sizeof(a.SpareU32b)));
  // SpareStrings has five entries here; Fill sets only the one at index 4.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(a.SpareStrings[i], b.SpareStrings[i]);
  EXPECT_EQ(a.SpareByte1, b.SpareByte1);
  EXPECT_TRUE(a.Properties == b.Properties);
}

TEST(BelongingsRecord, DefaultValues) {
  BelongingsRecord r;
  EXPECT_EQ(0, r.Valid);
  // FeatureOptionMask is the one numeric member checked for a default other than zero: all 16 bits
  // set.
  EXPECT_EQ(0xffffu, r.FeatureOptionMask);
  // A sum is used to check several members for zero at once.
  EXPECT_EQ(0u, r.DefaultFeature + r.SupportFeatures + r.RequestFeature);
  EXPECT_EQ(0u, r.Port + r.DeviceID + r.State + r.Source + r.Version);
  EXPECT_EQ(nullptr, r.Domain);
  EXPECT_EQ(nullptr, r.PeerUID);
  EXPECT_EQ(0u, r.PeerUIDLength);
  EXPECT_EQ(nullptr, r.MACAddress);
  EXPECT_EQ(0u, r.MACAddressLength);
  EXPECT_TRUE(r.PeerName.empty() && r.UserName.empty() && r.Password.empty() && r.IP.empty());
  EXPECT_TRUE(r.LocalName.empty() && r.DisplayVersionNumber.empty());
  EXPECT_TRUE(r.Properties.empty());
}

TEST(BelongingsRecord, AssignmentCopiesEveryMemberWithBlocksOfItsOwn) {
  std::unique_ptr<BelongingsRecord> source(new BelongingsRecord);
  Fill(source.get());
  BelongingsRecord target;
  target = *source;
  ExpectSame(*source, target);
  // Distinct addresses show the assignment allocated new blocks rather than taking the source's
  // pointers.
  EXPECT_NE(source->PeerUID, target.PeerUID);
  EXPECT_NE(source->MACAddress, target.MACAddress);
  // The source's blocks go with it; the target's stay (ASan would see a shared block).
  source.reset();
  // With the source destroyed, the target's blocks must still read back kUid and kMac.
  EXPECT_EQ(kUid, Bytes(target.PeerUID, target.PeerUIDLength));
  EXPECT_EQ(kMac, Bytes(target.MACAddress, target.MACAddressLength));
}

TEST(BelongingsRecord, CopyConstructionIsDefaultPlusAssignment) {
  BelongingsRecord source;
  Fill(&source);
  const BelongingsRecord copy(source);
  ExpectSame(source, copy);
  // Copy construction must also allocate its own block.
  EXPECT_NE(source.PeerUID, copy.PeerUID);
}

// Storage without a length (as after a JSON answer), a length without storage, and a length
// that reads as negative: each gives the target no block and length 0.
TEST(BelongingsRecord, BlocksWithoutAValueCopyAsNone) {
  // Each case sets both blocks the same way, so one case covers PeerUID and MACAddress together.
  struct Case {
    const char* what;
    bool storage;
    uint32_t length;
  } cases[] = {
      {"storage, length 0", true, 0},
      {"length, no storage", false, 16},
      {"negative length", true, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BelongingsRecord source;
    source.PeerUID = c.storage ? Block(kUid) : nullptr;
    source.PeerUIDLength = c.length;
    source.MACAddress = c.storage ? Block(kMac) : nullptr;
    source.MACAddressLength = c.length;
    BelongingsRecord target;
    // Filling the target first means it holds blocks and lengths 16 and 6, which the assignment
    // must clear.
    Fill(&target);
    target = source;
    EXPECT_EQ(nullptr, target.PeerUID);
    EXPECT_EQ(0u, target.PeerUIDLength);
    EXPECT_EQ(nullptr, target.MACAddress);
    EXPECT_EQ(0u, target.MACAddressLength);
  }
}

TEST(BelongingsRecord, PropertiesAreReplacedWholesale) {
  BelongingsRecord source;
  source.Properties["PM_Display_Width"] = PMObj(1280);
  source.Properties["PM_Display_Height"] = PMObj(720);
  BelongingsRecord target;
  target.Properties["PM_Display_Width"] = PMObj(1920);
  target.Properties["PM_Display_Mode"] = PMObj(2);
  target = source;
  // ASSERT rather than EXPECT: the two lookups below would add keys and change the size if an
  // entry were missing.
  ASSERT_EQ(2u, target.Properties.size());
  // The cast to int reads back the number the PMObj was built from.
  EXPECT_EQ(1280, static_cast<int>(target.Properties["PM_Display_Width"]));
  EXPECT_EQ(720, static_cast<int>(target.Properties["PM_Display_Height"]));
  // find rather than operator[], which would insert the key it looks for.
  EXPECT_EQ(target.Properties.end(), target.Properties.find("PM_Display_Mode"));
  // The values are copies: changing the source's leaves the target's.
  source.Properties["PM_Display_Width"] = PMObj(1);
  EXPECT_EQ(1280, static_cast<int>(target.Properties["PM_Display_Width"]));
}

TEST(BelongingsRecord, SelfAssignmentChangesNothing) {
  BelongingsRecord r;
  Fill(&r);
  // The copy is taken before the self-assignment and serves as the expected value.
  BelongingsRecord expected(r);
  BelongingsRecord& alias = r;
  // Assigning through an alias makes the source and target the same object; its blocks and strings
  // must survive unchanged.
  r = alias;
  ExpectSame(expected, r);
}

TEST(BelongingsRecord, CredentialAccessorsServeTheCommandServices) {
  BelongingsRecord r;
  r.SetUserName("bob");
  r.SetPassword("pw");
  EXPECT_EQ("bob", r.UserName);
  // Both getters return what the setters stored, and SetUserName is seen to write the UserName
  // member itself.
  EXPECT_EQ("pw", r.GetPassword());
  EXPECT_EQ("bob", r.GetUserName());
}

}  // namespace belongings_record_test
