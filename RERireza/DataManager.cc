/*
 * Holds the process-wide DataManager pointer and a list of owned DataServiceImp objects, one for
 * each added stream hub. AddStreamHub makes and binds a service, and RemoveStreamHub unbinds and
 * deletes it. The forwarding calls all go to services_[0]. Admissions and sending work whenever
 * any service exists, while receiver registration and the capability checks need exactly one.
 */
#include "RERireza/DataManager.h"

#include "base/logging.h"

DataManager* g_pDataManager = NULL;

DataManager::DataManager() {
  g_pDataManager = this;
}

DataManager::~DataManager() {
  // The pointer is cleared only when it still names this manager, so destroying an older manager
  // after a newer one took over leaves the newer one published.
  if (g_pDataManager == this)
    g_pDataManager = NULL;
}

DataManager* DataManager::GetDataManager() {
  return g_pDataManager;
}

bool DataManager::AddStreamHub(PMStreamHub* hub) {
  return AddStreamHub(hub, NULL);
}

bool DataManager::AddStreamHub(PMStreamHub* hub, DataService** out) {
  if (!hub)
    return false;
  DataServiceImp* service = new DataServiceImp(this);
  // When binding fails, the service is deleted, nothing is kept, and *out is left untouched.
  if (!service->SetStreamHub(hub)) {
    delete service;
    return false;
  }
  services_.push_back(service);
  if (out)
    *out = service;
  return true;
}

void DataManager::RemoveStreamHub(PMStreamHub* hub) {
  for (std::vector<DataServiceImp*>::iterator i = services_.begin(); i != services_.end(); ++i) {
    if ((*i)->GetStreamHub() == hub) {
      DataServiceImp* service = *i;
      // The service is erased before it is unbound, and the method returns at once, so the
      // invalidated iterator is never used again.
      services_.erase(i);
      service->SetStreamHub(NULL);
      delete service;
      return;
    }
  }
}

DataService* DataManager::GetDataService(PMStreamHub* /*hub*/) {
  return services_.size() == 1 ? services_[0] : NULL;
}

unsigned int DataManager::GetTransportAdmission(PMDataHandler* handler) {
  return services_.empty() ? 0 : services_[0]->GetTransportAdmission(handler);
}

void DataManager::ReturnTransportAdmission(unsigned int admission) {
  if (!services_.empty())
    services_[0]->ReturnTransportAdmission(admission);
}

int DataManager::SendData(unsigned int admission, unsigned char* data, unsigned int length) {
  return services_.empty() ? -1 : services_[0]->SendData(admission, data, length);
}

bool DataManager::RegisterDataReceiver(unsigned int ticket, PMDataHandler* handler) {
  if (services_.size() != 1)
    return false;
  // The service returns the chosen ticket, or 0 on failure. Only that is turned into a bool, so a
  // substitute ticket drawn in place of the requested one still reports true.
  return services_[0]->RegisterDataReceiver(ticket, handler) != 0;
}

void DataManager::UnregisterDataReceiver(unsigned int ticket) {
  if (services_.size() == 1)
    services_[0]->UnregisterDataReceiver(ticket);
}

bool DataManager::CanSendData() {
  return services_.size() == 1 && services_[0]->CanSendData();
}

bool DataManager::CanReceiveData() {
  return services_.size() == 1 && services_[0]->CanReceiveData();
}

void DataManager::OnComponentExit(void* /*component*/) {
  LOG(LS_ERROR) << "Data Manager error and exiting!!!";
}
