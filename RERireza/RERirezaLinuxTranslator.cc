/*
 * Wraps one player for a Linux application. Init builds the player and its thread, and writes the
 * device's host name and device type to the shared bulletin board. Every later call is passed
 * straight to the player, or returns a fixed fallback while no player exists. The player, thread,
 * board and belongings manager are all captured in Init, so each forwarder needs only a null check
 * on player_ or board_.
 */
#include "RERireza/RERirezaLinuxTranslator.h"

#include "RERireza/PMHostName.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/thread.h"

namespace {

// The device type a translator reports when the application names none.
const TDeviceType kDefaultDeviceType = 6;

}  // namespace

// Null pointers are what the forwarders test to recognise a translator that has not been through
// Init. kDeviceTypeNotSet is what tells Init that SetDeviceType was never called.
RERirezaLinuxTranslator::RERirezaLinuxTranslator()
    : player_(nullptr),
      thread_(nullptr),
      board_(nullptr),
      belongings_(nullptr),
      device_type_(kDeviceTypeNotSet) {}

RERirezaLinuxTranslator::~RERirezaLinuxTranslator() {
  // Stopping first means the player thread has ended before the player it runs work for is
  // deleted. The thread object itself is deleted last.
  if (thread_)
    thread_->Stop();
  delete player_;
  delete thread_;
}

bool RERirezaLinuxTranslator::Init() {
  player_ = new RERireza();
  // board_ must be set before SetHostName below, which does nothing while board_ is null.
  board_ = GetRERirezaBulletinBoard();  // the player's own, published by its constructor
  thread_ = new talk_base::Thread();
  thread_->SetName("RERirezaExecThread", thread_);
  player_->Init(thread_);
  thread_->Start();
  SetHostName();
  // Example: with no SetDeviceType call, device_type_ is still 0xffff, so DeviceID becomes 6.
  // After SetDeviceType(3), it becomes 3.
  board_->DeviceID = device_type_ == kDeviceTypeNotSet ? kDefaultDeviceType : device_type_;
  // Cached here, so GetBelongingsManager returns null before Init without needing its own player_
  // check.
  belongings_ = player_->GetBelongingsManager();
  return true;
}

void RERirezaLinuxTranslator::LoginDomain(std::string domainName,
                                          std::string user,
                                          std::string password,
                                          std::string notificationName) {
  if (player_)
    player_->LoginDomain(domainName, user, password, notificationName);
}

void RERirezaLinuxTranslator::LogoutDomain(std::string domainName) {
  if (player_)
    player_->LogoutDomain(domainName);
}

void RERirezaLinuxTranslator::SetDeviceType(TDeviceType type) {
  device_type_ = type;
}

void RERirezaLinuxTranslator::SetHostName() {
  SetHostName(PMDeviceHostName());
}

void RERirezaLinuxTranslator::SetHostName(const std::string& name) {
  if (board_)
    board_->SetHostName(name);
}

std::string RERirezaLinuxTranslator::GetHostName() {
  return board_ ? board_->GetHostName() : std::string();
}

PMLiveDomain* RERirezaLinuxTranslator::GetDomain(std::string domainName,
                                                 std::string notificationName) {
  return player_ ? player_->GetDomain(domainName, notificationName) : nullptr;
}

BelongingsManager* RERirezaLinuxTranslator::GetBelongingsManager() {
  return belongings_;
}

PMCommandManager* RERirezaLinuxTranslator::GetCommandManager() {
  return player_ ? player_->GetCommandManager() : nullptr;
}

PMDisplayViewManager* RERirezaLinuxTranslator::GetDisplayViewManager() {
  return player_ ? player_->GetDisplayViewManager() : nullptr;
}

std::list<PMPlaybackController*> RERirezaLinuxTranslator::GetPlaybackControllers() {
  return player_ ? player_->GetPlaybackControllers() : std::list<PMPlaybackController*>();
}

RERireza_Error RERirezaLinuxTranslator::Connect(BelongingsRecord* record,
                                                std::string pbcName,
                                                PMPlaybackController** controller) {
  // Before Init this returns at once and leaves *controller as the caller set it.
  return player_ ? player_->Connect(record, pbcName, controller) : RERIREZA_ERROR_NOT_SUPPORTED;
}

void RERirezaLinuxTranslator::Disconnect(PMPlaybackController* controller) {
  if (player_)
    player_->Disconnect(controller);
}

bool RERirezaLinuxTranslator::Command(int code, PMVariant* variant) {
  return player_ ? player_->Command(code, variant) : false;
}

RERireza_Error RERirezaLinuxTranslator::PlayMedia(BelongingsRecord* record) {
  return player_ ? player_->PlayMedia(record) : RERIREZA_ERROR_NOT_SUPPORTED;
}

void RERirezaLinuxTranslator::StopMedia() {
  if (player_)
    player_->StopMedia();
}

bool RERirezaLinuxTranslator::StartService() {
  if (!player_)
    return false;
  // The player's own StartService result is not looked at.
  player_->StartService();
  return true;
}

void RERirezaLinuxTranslator::StopService() {
  if (player_)
    player_->StopService();
}
