#include "tests/support/ConsumerDouble.h"

namespace pmtest {

namespace {
const char kConsumerName[] = "VideoStreamer_Consumer";
}

ConsumerDouble::ConsumerDouble(ConsumerDoubleRegistration* owner) : owner_(owner) {
  std::lock_guard<std::mutex> lock(owner_->mu_);
  owner_->live_ = this;
}

ConsumerDouble::~ConsumerDouble() {
  owner_->Add("consumer.released");
  std::lock_guard<std::mutex> lock(owner_->mu_);
  if (owner_->live_ == this)
    owner_->live_ = nullptr;
}

bool ConsumerDouble::Init(void* videoRender, void* audioRender) {
  owner_->Add("consumer.Init(" + owner_->Name(videoRender) + "," + owner_->Name(audioRender) + ")");
  return owner_->initResult;
}

void ConsumerDouble::AddStreamHub(PMStreamHub* hub) {
  owner_->Add("consumer.AddStreamHub(" + owner_->Name(hub) + ")");
}

void ConsumerDouble::Start() {
  owner_->Add("consumer.Start");
}

void ConsumerDouble::Stop() {
  owner_->Add("consumer.Stop");
  delete this;
}

void ConsumerDouble::HoldOn(int kind) {
  owner_->Add("consumer.HoldOn(" + std::to_string(kind) + ")");
}

void ConsumerDouble::ResumeHoldOn(int kind) {
  owner_->Add("consumer.ResumeHoldOn(" + std::to_string(kind) + ")");
}

bool ConsumerDouble::SetCommunicationServiceProvider(std::string name, void* service) {
  owner_->Add("consumer.SetCommunicationServiceProvider(" + name + "," + owner_->Name(service) +
              ")");
  return PMVideoStreamer::SetCommunicationServiceProvider(name, service);
}

int ConsumerDouble::Command(const std::string& name, PMDictionary&, PMCommandHandler*) {
  owner_->Add("consumer.Command(" + name + ")");
  return owner_->commandAnswer;
}

ConsumerDoubleRegistration::ConsumerDoubleRegistration() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kConsumerName, this);
}

ConsumerDoubleRegistration::~ConsumerDoubleRegistration() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kConsumerName);
}

void* ConsumerDoubleRegistration::CreateFacility(const std::string& name) {
  if (name != kConsumerName)
    return nullptr;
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
  return "other";
}

}  // namespace pmtest
