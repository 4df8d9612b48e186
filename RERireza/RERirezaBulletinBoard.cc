/*
 * Implements the identity board: reads and writes of the host name and feature bits go through the
 * board's lock, the assignment copies a board without ever holding two locks at once, and an
 * atomic pointer lets any thread read or replace the player's published board.
 */
#include "RERireza/RERirezaBulletinBoard.h"

#include <atomic>
#include <cstring>

#include "common/PMPropertySheet.h"

namespace {

// Starts null; readers see null until SetRERirezaBulletinBoard publishes a board, and again after
// the board is withdrawn.
std::atomic<RERirezaBulletinBoard*> g_board{nullptr};

}  // namespace

RERirezaBulletinBoard::RERirezaBulletinBoard()
    : DeviceID(0xffff),
      PropertySheet(nullptr),
      DeviceUID{},
      PeerFeature(0),
      PeerDeviceID(0),
      PeerAddress(0),
      MediaSource(0),
      SupportFeatures(0) {}

RERirezaBulletinBoard::~RERirezaBulletinBoard() {
  delete PropertySheet;
}

RERirezaBulletinBoard& RERirezaBulletinBoard::operator=(const RERirezaBulletinBoard& other) {
  if (this == &other)
    return *this;
  // Read the source under its lock, then write under ours: two boards assigned to each other on
  // two threads never hold both locks.
  uint32_t features;
  std::string host_name;
  {
    talk_base::CritScope cs(&other.lock_);
    features = other.SupportFeatures;
    host_name = other.HostName;
  }
  // These plain members are copied without the source's lock; only the host name and the features
  // are guarded by it.
  DeviceID = other.DeviceID;
  PeerName = other.PeerName;
  DisplayVersion = other.DisplayVersion;
  std::memcpy(DeviceUID, other.DeviceUID, sizeof(DeviceUID));
  talk_base::CritScope cs(&lock_);
  SupportFeatures = features;
  // Swapping moves the already copied name in while our lock is held, leaving the old name in the
  // local to be freed after the lock is released.
  HostName.swap(host_name);
  return *this;
}

std::string RERirezaBulletinBoard::GetHostName() const {
  talk_base::CritScope cs(&lock_);
  return HostName;
}

void RERirezaBulletinBoard::SetHostName(const std::string& name) {
  talk_base::CritScope cs(&lock_);
  HostName = name;
}

uint32_t RERirezaBulletinBoard::GetSupportFeatures() const {
  talk_base::CritScope cs(&lock_);
  return SupportFeatures;
}

void RERirezaBulletinBoard::SetSupportFeatures(uint32_t features) {
  talk_base::CritScope cs(&lock_);
  SupportFeatures = features;
}

uint32_t RERirezaBulletinBoard::ChangeSupportFeatures(uint32_t set, uint32_t clear) {
  talk_base::CritScope cs(&lock_);
  // Example: features 0x1807, set 0x100, clear 0x1 gives (0x1807 | 0x100) & ~0x1 = 0x1906; a bit
  // named in both arguments ends cleared, since clearing comes last.
  SupportFeatures = (SupportFeatures | set) & ~clear;
  return SupportFeatures;
}

RERirezaBulletinBoard* GetRERirezaBulletinBoard() {
  return g_board.load();
}

void SetRERirezaBulletinBoard(RERirezaBulletinBoard* board) {
  g_board.store(board);
}
