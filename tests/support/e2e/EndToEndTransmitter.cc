/*
 * Brings up the transmitter for a session test. It sets the LAN domain login, creates the facade
 * on |main|, pumps |main| until the domain reports online, then scans until a record for
 * kRxAddress has arrived after scan event 1. Finally it copies that record, drains queued
 * messages, and fills in the test login.
 */
#include "tests/support/e2e/EndToEndTransmitter.h"

namespace e2etest {

bool FindReceiver(talk_base::Thread* main,
                  const std::string& hostName,
                  uint32_t requestFeature,
                  DiscoveredReceiver* out) {
  PostSetting("PM_Player_Config_LogFile", PMObj(""));
  PMSystem::LanDomainUserName = kDomainUser;
  PMSystem::LanDomainUserPassword = kDomainPassword;
  DomainOnline online;
  out->system.reset(new PMSystem("", main));
  out->system->SetHostName(hostName);
  out->system->AddBelongingsObserver(&out->discovery);
  bool isOnline = false;
  // The wait runs on a worker thread while |main| keeps dispatching, so messages the facade posts
  // to |main| are still handled.
  RunWhilePumping(main, [&] { isOnline = online.online.Wait(kWaitMs); });
  EXPECT_TRUE(isOnline) << "the transmitter's LAN domain did not come online";
  if (!isOnline || !out->system->StartScanBelongings())
    return false;
  Discovery& discovery = out->discovery;
  // The predicate runs with discovery's mutex held, as FoundAt requires.
  const bool found = discovery.WaitFor([&] { return !discovery.FoundAt(kRxAddress, 1).empty(); });
  out->system->StopScanBelongings();
  EXPECT_TRUE(found) << "the receiver was not discovered";
  if (!found)
    return false;
  {
    std::lock_guard<std::mutex> lock(discovery.mutex());
    out->record = discovery.FoundAt(kRxAddress, 1)[0].record;
  }
  // At most 100 rounds, so a thread that keeps posting cannot hold this loop forever.
  for (int i = 0; i < 100 && !main->empty(); ++i)
    main->ProcessMessages(0);
  out->record.UserName = kUser;
  out->record.Password = kPassword;
  out->record.RequestFeature = requestFeature;
  // The domain is looked up only when the discovered record carries none.
  if (!out->record.Domain)
    out->record.Domain = out->system->Translator->GetDomain("LiveDomain_Lan", "");
  return true;
}

}  // namespace e2etest
