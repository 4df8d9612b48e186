// The start-up of a receiver's serving half, shared by the receiver peer and the LAN end-to-end
// test's receiver: the player's Linux front named, logged in to the LAN domain and serving, with
// the settings a receiver runs with. Header only: it needs nothing of the peer's library.
#ifndef TOOLS_RECEIVER_SERVINGHALF_H_
#define TOOLS_RECEIVER_SERVINGHALF_H_

#include <functional>
#include <string>

#include "RERireza/RERirezaLinuxTranslator.h"
#include "RERireza/RERirezaMessages.h"
#include "base/event.h"
#include "common/NotificationManager.h"
#include "common/PMDictionary.h"

namespace receiverpeer {

// Any thread: |value| as the setting |key|, posted as the configuration's notification.
inline void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// Sets |reached| at the check point |point| while it lives; any thread.
class CheckPointWatch : public PMNotification {
 public:
  explicit CheckPointWatch(int point) : point_(point) {
    NotificationManager::GetNotificationManager()->AddNotification(kName, this);
  }
  ~CheckPointWatch() {
    NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
  }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    if (!payload)
      return;
    auto point = payload->find("CHECKPOINT");
    if (point != payload->end() && point->second.GetType() == OT_S32 &&
        static_cast<int>(point->second) == point_)
      reached.Set();
  }
  talk_base::Event reached{true, false};

 private:
  static constexpr const char* kName = "Notification_CheckPoints";
  const int point_;
};

// Who the serving half is and whom it lets in.
struct ServingLogin {
  std::string name;         // the advertised host name
  std::string domain_user;  // the discovery login both ends share
  std::string domain_password;
  std::string user;  // the account the receiver lets in
  std::string password;
  std::string status;  // the notification of the domain's status
};

// The owner's thread, which dispatches its messages (the front runs its operations on it).
// Posts the receiver's settings (no log file, the discovery generation the transmitter speaks,
// the account), initialises |front| (not owned), names it, calls |initialised| (when given: what
// must be in place before anyone can reach the service), logs it in to "LiveDomain_Lan" and
// starts its service; true once the service has started, false when it did not within |ms|.
inline bool StartServingHalf(RERirezaLinuxTranslator* front,
                             const ServingLogin& login,
                             int ms,
                             const std::function<void()>& initialised = nullptr) {
  PostSetting("PM_Player_Config_LogFile", PMObj(""));
  PostSetting("PM_LanDomain_Config_AdvProtocol", PMObj(1));
  PostSetting("PM_Desktop_UserName", PMObj(login.user.c_str()));
  PostSetting("PM_Desktop_Password", PMObj(login.password.c_str()));
  CheckPointWatch started(kRERirezaCheckPointServiceStarted);
  front->Init();
  front->SetHostName(login.name);
  if (initialised)
    initialised();
  front->LoginDomain("LiveDomain_Lan", login.domain_user, login.domain_password, login.status);
  front->StartService();
  return started.reached.Wait(ms);
}

}  // namespace receiverpeer

#endif  // TOOLS_RECEIVER_SERVINGHALF_H_
