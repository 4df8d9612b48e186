// The device's identity record: its device type code, host name, offered features and identity
// fields. The player keeps one and publishes it through GetRERirezaBulletinBoard; discovery
// queries and answers, the service-side peer check and every playback controller (which keeps a
// copy) read it.
#ifndef RERIREZA_RERIREZABULLETINBOARD_H_
#define RERIREZA_RERIREZABULLETINBOARD_H_

#include <cstdint>
#include <string>

#include "base/criticalsection.h"

class PMPropertySheet;

// Feature ids, as the bits of SupportFeatures.
enum : uint32_t {
  PMFEATURE_DESKTOP = 0x1,
  PMFEATURE_CAMERA = 0x2,
  PMFEATURE_PUSH_DESKTOP = 0x4,
  PMFEATURE_FILE_TRANSPORTER = 0x100,
  PMFEATURE_DESKTOP_COPY = 0x800,
  PMFEATURE_AUDIO_IO = 0x1000,
};

// The host name and the offered features are written on the main thread and on whichever thread
// posts a configuration change, and read on the LAN threads, so they live behind the board's lock
// and are reached through accessors. The other members are written during start-up, before the
// threads that read them exist, or by the one road that owns them.
class RERirezaBulletinBoard {
 public:
  // Any thread; does not block. DeviceID 0xffff, everything else zero or empty, no sheet.
  RERirezaBulletinBoard();
  // Deletes the board's own PropertySheet.
  ~RERirezaBulletinBoard();
  // There is no copy construction: a copy is an empty board that is assigned to.
  RERirezaBulletinBoard(const RERirezaBulletinBoard&) = delete;
  // The thread that owns the target; the source may be read concurrently by others. Copies
  // DeviceID, PeerName, SupportFeatures, HostName, DisplayVersion and DeviceUID; never the
  // PropertySheet (the target keeps its own) nor the three peer members.
  RERirezaBulletinBoard& operator=(const RERirezaBulletinBoard& other);

  // Any thread; never blocks beyond the board's lock. A copy of the host name.
  std::string GetHostName() const;
  void SetHostName(const std::string& name);
  // Any thread; never blocks beyond the board's lock.
  uint32_t GetSupportFeatures() const;
  void SetSupportFeatures(uint32_t features);
  // Sets |set| and then clears |clear| in one step, so that concurrent changes of other bits are
  // not lost. Returns the new value.
  uint32_t ChangeSupportFeatures(uint32_t set, uint32_t clear);

  uint32_t DeviceID;               // the device type code; 0xffff until start-up sets it
  std::string PeerName;            // set by nothing in the system; copied by assignment
  PMPropertySheet* PropertySheet;  // owned; null on the player's own board
  uint8_t DeviceUID[16];           // all zero: nothing in the system sets it
  std::string DisplayVersion;      // empty: nothing in the system sets it
  // The peer's requested feature id, device id and IPv4 address (host order), written only by the
  // receive-only media road for the feature it plays; zero until then.
  uint32_t PeerFeature;
  uint32_t PeerDeviceID;
  uint32_t PeerAddress;
  // Where the receiving pipeline takes its audio: 1024 the transport-stream audio queue, any
  // other value the audio channel. Nothing in the system writes it; 0 at construction, and the
  // copy assignment leaves the target's own value.
  uint32_t MediaSource;

 private:
  // Guards HostName and SupportFeatures.
  mutable talk_base::CriticalSection lock_;
  uint32_t SupportFeatures;  // the feature bits the device offers (PMFEATURE_*)
  std::string HostName;      // the name under which the device announces itself
};

// Any thread. The player's own board, or null while no player exists. The pointer may be read
// on any thread; the board it names lives until the player withdraws it.
RERirezaBulletinBoard* GetRERirezaBulletinBoard();

// The player's constructor publishes its board and its destructor withdraws it (null). Any
// thread; never blocks.
void SetRERirezaBulletinBoard(RERirezaBulletinBoard* board);

#endif  // RERIREZA_RERIREZABULLETINBOARD_H_
