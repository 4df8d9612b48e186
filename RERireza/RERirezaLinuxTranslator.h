// The Linux front of the player: creates the player and the player thread, initialises the
// player, gives the device its host name and device type, and forwards the application's
// requests to the player.
//
// Threads: every operation runs on the caller's thread (the main thread in this system); the
// player posts its own work to the player thread. Construct, Init and destroy on one thread.
#ifndef RERIREZA_RERIREZALINUXTRANSLATOR_H_
#define RERIREZA_RERIREZALINUXTRANSLATOR_H_

#include <cstdint>
#include <list>
#include <string>

#include "RERireza/RERireza_Error.h"

namespace talk_base {
class Thread;
}
class BelongingsManager;
class BelongingsRecord;
class PMVariant;
class PMCommandManager;
class PMDisplayViewManager;
class PMLiveDomain;
class PMPlaybackController;
class RERireza;
class RERirezaBulletinBoard;

// The device type code the board carries as DeviceID.
typedef uint32_t TDeviceType;

class RERirezaLinuxTranslator {
 public:
  // No device type given: Init then takes 6.
  static const TDeviceType kDeviceTypeNotSet = 0xffff;

  // No player and no thread until Init.
  RERirezaLinuxTranslator();
  // Stops the player thread (blocking until it has ended), then deletes the player and the
  // thread. Copes with a translator that was never initialised.
  virtual ~RERirezaLinuxTranslator();

  // Once. Creates the player and the player thread ("RERirezaExecThread"), runs the player's Init
  // on the calling thread before the thread starts, starts it, sets the host name from the device
  // and the board's DeviceID from the device type (6 when none was set). Blocks for the player's
  // Init and the host-name read. Returns true.
  virtual bool Init();
  // Returns at once. The player logs in to (out of) the domain on its thread; nothing before
  // Init.
  virtual void LoginDomain(std::string domainName,
                           std::string user,
                           std::string password,
                           std::string notificationName);
  virtual void LogoutDomain(std::string domainName);

  // Before Init; takes effect there.
  void SetDeviceType(TDeviceType type);

  // After Init (nothing before). Sets the board's host name from the device: the first line of
  // "/tmp/ifconfig_result" without its line break, else the system's host name up to its first
  // dot, else "RERireza". Blocks only to read the file.
  void SetHostName();
  // After Init (nothing before). The board's host name becomes |name|.
  void SetHostName(const std::string& name);
  // A copy of the board's host name; empty before Init.
  std::string GetHostName();

  // Forward to the player (see RERireza); null or empty before Init. The results belong to the
  // player.
  PMLiveDomain* GetDomain(std::string domainName, std::string notificationName);
  BelongingsManager* GetBelongingsManager();
  PMCommandManager* GetCommandManager();
  PMDisplayViewManager* GetDisplayViewManager();
  std::list<PMPlaybackController*> GetPlaybackControllers();
  // Direct calls on the player's operations of the same names (see RERireza), on the caller's
  // thread. Before Init: the error-code forms give 1 (not initialised), Command and StartService
  // false, the others do nothing. After Init StartService gives true whatever the player does.
  RERireza_Error Connect(BelongingsRecord* record,
                         std::string pbcName,
                         PMPlaybackController** controller);
  void Disconnect(PMPlaybackController* controller);
  bool Command(int code, PMVariant* variant);
  RERireza_Error PlayMedia(BelongingsRecord* record);
  void StopMedia();
  bool StartService();
  void StopService();

  // The player, null before Init; the translator keeps it.
  RERireza* GetPlayer() { return player_; }
  // The player thread, null before Init; the translator keeps it.
  talk_base::Thread* GetPlayerThread() { return thread_; }

 private:
  RERirezaLinuxTranslator(const RERirezaLinuxTranslator&) = delete;
  RERirezaLinuxTranslator& operator=(const RERirezaLinuxTranslator&) = delete;

  RERireza* player_;               // owned
  talk_base::Thread* thread_;      // owned; the player thread
  RERirezaBulletinBoard* board_;   // the player's; null before Init
  BelongingsManager* belongings_;  // the player's
  TDeviceType device_type_;
};

#endif  // RERIREZA_RERIREZALINUXTRANSLATOR_H_
