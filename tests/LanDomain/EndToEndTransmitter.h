// The transmitter's start of a two-namespace session test: its system facade, online in the LAN
// domain, that has discovered the receiver and holds the record to log in with.
#ifndef TESTS_LANDOMAIN_ENDTOENDTRANSMITTER_H_
#define TESTS_LANDOMAIN_ENDTOENDTRANSMITTER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "tests/LanDomain/EndToEndHarness.h"

namespace e2etest {

struct DiscoveredReceiver {
  // Declared first: the facade keeps it as an observer, so it goes last.
  Discovery discovery;
  std::unique_ptr<PMSystem> system;
  // The receiver's record with the login of kUser, |requestFeature| and the LAN domain.
  BelongingsRecord record;
};

// Main thread (|main|, wrapped). Makes the facade named |hostName|, waits until its LAN domain is
// online and the receiver at kRxAddress has been discovered, then lets the facade's queued
// reports run. False, with the test failed, when either does not happen in time.
inline bool FindReceiver(talk_base::Thread* main,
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
  RunWhilePumping(main, [&] { isOnline = online.online.Wait(kWaitMs); });
  EXPECT_TRUE(isOnline) << "the transmitter's LAN domain did not come online";
  if (!isOnline || !out->system->StartScanBelongings())
    return false;
  Discovery& discovery = out->discovery;
  const bool found = discovery.WaitFor([&] { return !discovery.FoundAt(kRxAddress, 1).empty(); });
  out->system->StopScanBelongings();
  EXPECT_TRUE(found) << "the receiver was not discovered";
  if (!found)
    return false;
  {
    std::lock_guard<std::mutex> lock(discovery.mutex());
    out->record = discovery.FoundAt(kRxAddress, 1)[0].record;
  }
  for (int i = 0; i < 100 && !main->empty(); ++i)
    main->ProcessMessages(0);
  out->record.UserName = kUser;
  out->record.Password = kPassword;
  out->record.RequestFeature = requestFeature;
  if (!out->record.Domain)
    out->record.Domain = out->system->Translator->GetDomain("LiveDomain_Lan", "");
  return true;
}

}  // namespace e2etest

#endif  // TESTS_LANDOMAIN_ENDTOENDTRANSMITTER_H_
