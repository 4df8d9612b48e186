#include "tests/support/receiver/TxDesktop.h"

namespace peertest {

TxDesktop::TxDesktop(e2etest::Lines* lines) : lines_(lines) {
  Name = kDesktop;
  Category = 0;
}

TxDesktop::~TxDesktop() {
  lines_->Add("desktop:deleted");
}

// Any message posted to the feature only has its payload freed.
void TxDesktop::OnMessage(talk_base::Message* msg) {
  delete msg->pdata;
  msg->pdata = nullptr;
}

bool TxDesktop::Stop() {
  lines_->Add("desktop:stop");
  return true;
}

bool TxDesktop::Restart(talk_base::Thread*, bool host) {
  lines_->Add(std::string("desktop:restart:") + (host ? "host" : "joiner"));
  // Reports running straight away, whether restarted as host or joiner.
  SignalStatusChanged(this, PMCOMPONENT_STATE_RUNNING);
  return true;
}

void TxDesktop::ReportSuspended() {
  SignalStatusChanged(this, PMCOMPONENT_STATE_SUSPENDED);
}

void TxDesktop::OnChannelSetupStart(unsigned int* types) {
  *types |= kChannels;
}

void TxDesktop::OnChannelSetupDone(unsigned int types) {
  lines_->Add("desktop:channels:" + std::to_string(types));
  used_ = types;
}

TxDesktopFactory::TxDesktopFactory(e2etest::Lines* lines) : lines_(lines) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // The factory found here is unregistered now and registered again by the destructor.
  previous_ = registry->GetFacilityFactory(kDesktop);
  if (previous_)
    registry->UnregisterFactory(0, kDesktop);
  registered = registry->RegisterFactory(0, kDesktop, this);
}

TxDesktopFactory::~TxDesktopFactory() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  if (registered)
    registry->UnregisterFactory(0, kDesktop);
  if (previous_)
    registry->RegisterFactory(0, kDesktop, previous_);
}

void* TxDesktopFactory::CreateFacility(const std::string& name) {
  if (name != kDesktop)
    return nullptr;
  TxDesktop* desktop = new TxDesktop(lines_);
  // |last| only points at the newest feature; the factory does not delete it.
  last = desktop;
  return static_cast<RERirezaFeature*>(desktop);
}

}  // namespace peertest
