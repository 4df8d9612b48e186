/*
 * Puts a recording double in a facility's factory slot: the registration takes the slot for its
 * lifetime and afterwards puts back any previous factory. CreateFacility makes a ConsumerDouble
 * pointing back at it, and each call on the double appends "prefix.Method(args)" to calls_, naming
 * pointer arguments by comparing them with the registration's hub, service, render, audio and
 * component fields. Answers come from initResult and commandAnswer. mu_ guards calls_, live_ and
 * made_. The registration must outlive every double it made, since each double's destructor writes
 * to it.
 */
#include "tests/support/ConsumerDouble.h"

namespace pmtest {

ConsumerDouble::ConsumerDouble(ConsumerDoubleRegistration* owner) : owner_(owner) {
  std::lock_guard<std::mutex> lock(owner_->mu_);
  owner_->live_ = this;
  ++owner_->made_;
}

ConsumerDouble::~ConsumerDouble() {
  // Add takes mu_ itself, so it runs before the lock below; mu_ is not recursive.
  owner_->Add(owner_->prefix_ + ".released");
  std::lock_guard<std::mutex> lock(owner_->mu_);
  // A newer double made after this one stays live.
  if (owner_->live_ == this)
    owner_->live_ = nullptr;
}

bool ConsumerDouble::Init(void* videoRender, void* audioRender) {
  owner_->Add(owner_->prefix_ + ".Init(" + owner_->Name(videoRender) + "," +
              owner_->Name(audioRender) + ")");
  return owner_->initResult;
}

void ConsumerDouble::AddStreamHub(PMStreamHub* hub) {
  owner_->Add(owner_->prefix_ + ".AddStreamHub(" + owner_->Name(hub) + ")");
}

void ConsumerDouble::Start() {
  owner_->Add(owner_->prefix_ + ".Start");
}

void ConsumerDouble::Stop() {
  owner_->Add(owner_->prefix_ + ".Stop");
  // The double deletes itself, so it must have been made with new, as CreateFacility does, and
  // must not be used after Stop; the log then reads Stop, then released.
  delete this;
}

void ConsumerDouble::HoldOn(int kind) {
  owner_->Add(owner_->prefix_ + ".HoldOn(" + std::to_string(kind) + ")");
}

void ConsumerDouble::ResumeHoldOn(int kind) {
  owner_->Add(owner_->prefix_ + ".ResumeHoldOn(" + std::to_string(kind) + ")");
}

bool ConsumerDouble::SetCommunicationServiceProvider(std::string name, void* service) {
  owner_->Add(owner_->prefix_ + ".SetCommunicationServiceProvider(" + name + "," +
              owner_->Name(service) + ")");
  // Forwards to the base class so its behaviour is kept alongside the log entry.
  return PMVideoStreamer::SetCommunicationServiceProvider(name, service);
}

void* ConsumerDouble::GetComponent(std::string name) {
  owner_->Add(owner_->prefix_ + ".GetComponent(" + name + ")");
  // Every name gets the same registration field, which Name reports as "component".
  return &owner_->component;
}

bool ConsumerDouble::ConnectUpStream(void* upstream, void* data) {
  owner_->Add(owner_->prefix_ + ".ConnectUpStream(" + owner_->Name(upstream) + "," +
              owner_->Name(data) + ")");
  return true;
}

int ConsumerDouble::Command(const std::string& name, PMDictionary&, PMCommandHandler*) {
  owner_->Add(owner_->prefix_ + ".Command(" + name + ")");
  return owner_->commandAnswer;
}

ConsumerDoubleRegistration::ConsumerDoubleRegistration(const char* facility, const char* prefix)
    : facility_(facility), prefix_(prefix) {
  // The real streamer, when linked in, steps aside for the double's life.
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // The previous factory is kept to be put back when the registration goes.
  previous_ = registry->GetFacilityFactory(facility_);
  if (previous_)
    registry->UnregisterFactory(facility_);
  registry->RegisterFactory(facility_, this);
}

ConsumerDoubleRegistration::~ConsumerDoubleRegistration() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // Putting the previous factory back makes later lookups reach it again.
  registry->UnregisterFactory(facility_);
  if (previous_)
    registry->RegisterFactory(facility_, previous_);
}

int ConsumerDoubleRegistration::Made() {
  std::lock_guard<std::mutex> lock(mu_);
  return made_;
}

void* ConsumerDoubleRegistration::CreateFacility(const std::string& name) {
  if (name != facility_)
    return nullptr;
  // The cast to the base pointer before the conversion to void* gives callers the address they get
  // back by casting to PMVideoStreamer*.
  return static_cast<PMVideoStreamer*>(new ConsumerDouble(this));
}

std::vector<std::string> ConsumerDoubleRegistration::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void ConsumerDoubleRegistration::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}

ConsumerDouble* ConsumerDoubleRegistration::Live() {
  std::lock_guard<std::mutex> lock(mu_);
  return live_;
}

// Checks run in order and the first match wins, so a null pointer is always "null" even if a field
// is null too.
std::string ConsumerDoubleRegistration::Name(void* p) const {
  if (!p)
    return "null";
  if (p == hub)
    return "hub";
  if (p == service)
    return "service";
  if (p == render)
    return "render";
  if (p == audio)
    return "audio";
  if (p == &component)
    return "component";
  return "other";
}

}  // namespace pmtest
