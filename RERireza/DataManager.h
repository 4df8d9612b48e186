// The process-wide data manager: one data service per stream hub that the player core adds,
// and shortcuts that act on the first or only service.
#ifndef RERIREZA_DATAMANAGER_H_
#define RERIREZA_DATAMANAGER_H_

#include <vector>

#include "RERireza/DataService.h"
#include "RERireza/DataTransport.h"
#include "base/sigslot.h"
#include "common/PMStream.h"

// Made by the player core when the player starts and used from its thread only (no lock).
class DataManager : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Publishes the manager as the process-wide one (replacing an earlier one).
  DataManager();
  // Neither unbinds nor deletes the services (the player core removes its hubs first). The
  // process-wide pointer is cleared when it is this manager.
  virtual ~DataManager();

  // The process-wide manager, or null before one is made or after it is destroyed.
  static DataManager* GetDataManager();

  bool Init() { return true; }

  // Player core's thread. Makes a service for |hub| (not owned) and binds it; false (and no
  // service kept) for a null hub or one without the streams 0x40 and 0x20. The second form
  // stores the service (the manager's) in *out.
  bool AddStreamHub(PMStreamHub* hub);
  bool AddStreamHub(PMStreamHub* hub, DataService** out);
  // Player core's thread. Unbinds and deletes the first service bound to |hub|.
  void RemoveStreamHub(PMStreamHub* hub);
  // The only service when exactly one exists, else null; |hub| is not consulted.
  DataService* GetDataService(PMStreamHub* hub);

  // Shortcuts on the first service (0, nothing, -1 without one).
  unsigned int GetTransportAdmission(PMDataHandler* handler);
  void ReturnTransportAdmission(unsigned int admission);
  int SendData(unsigned int admission, unsigned char* data, unsigned int length);
  // Shortcuts on the only service (false or nothing unless exactly one exists).
  bool RegisterDataReceiver(unsigned int ticket, PMDataHandler* handler);
  void UnregisterDataReceiver(unsigned int ticket);
  bool CanSendData();
  bool CanReceiveData();

  // Logs "Data Manager error and exiting!!!"; connected to nothing.
  void OnComponentExit(void* component);

 private:
  std::vector<DataServiceImp*> services_;  // owned, in the order added
};

// The process-wide manager (see DataManager::GetDataManager).
extern DataManager* g_pDataManager;

#endif  // RERIREZA_DATAMANAGER_H_
