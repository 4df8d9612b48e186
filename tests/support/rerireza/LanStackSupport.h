// Two peers' stacks as the device runs them: each side has a socket manager whose loop raises
// the events of its four system socket streams (command 0x8/0x10, data 0x20/0x40), a command
// manager with the service bound to that hub, and a data service with its own execution
// thread. Linked over loopback TCP; plus a look at the process's descriptors, threads and
// resident memory.
#ifndef TESTS_SUPPORT_RERIREZA_LANSTACKSUPPORT_H_
#define TESTS_SUPPORT_RERIREZA_LANSTACKSUPPORT_H_

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "RERireza/CommandManager.h"
#include "RERireza/DataService.h"
#include "base/thread.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace lanstack {

// The look at the process's descriptors, thread names and resident memory.
using pmtest::CountEntries;
using pmtest::OpenDescriptors;
using pmtest::ResidentKiB;
using pmtest::ThreadNames;

// Sanitizer allocators hold freed memory back (quarantine, shadow), so resident memory says
// little about leaks there; leak checking covers those builds instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kResidentIsMeaningful = false;
#else
const bool kResidentIsMeaningful = true;
#endif

// Stream types in slot order.
const PMStreamTypeFlag kTypes[4] = {PMSTREAM_TYPE_COMMAND_IN, PMSTREAM_TYPE_COMMAND_OUT,
                                    PMSTREAM_TYPE_DATA_IN, PMSTREAM_TYPE_DATA_OUT};

class Side {
 public:
  Side();
  ~Side();

  // Takes the descriptor for slot |i| (see kTypes); the peer speaks 2.0 (data acknowledged).
  void Attach(int i, int fd);
  // Binds both services and starts the events. False when a binding failed. With
  // |ownCommandService| the command service is made here rather than by the manager, so that a
  // test may unbind it under callers and delete it only once they have returned.
  bool Bind(bool ownCommandService = false);
  // The order the core follows: the command service is unbound with its events still
  // running (its receiver stops itself), the data service once the events stopped.
  void UnbindCommands();
  void StopEvents();
  void UnbindData();
  void Shutdown();

  CommandServiceImp* command() { return command_; }
  DataServiceImp* data() { return &data_; }
  PMCommandManager* manager() { return &commands_; }
  PMLanStream* stream(int i) { return streams_[i].get(); }
  talk_base::Thread* exec() { return &exec_; }

 private:
  PMSocketManager sockets_;
  talk_base::Thread loop_;
  talk_base::Thread exec_;
  std::unique_ptr<PMLanStream> streams_[4];
  pmtest::MapStreamHub hub_;
  PMCommandManager commands_;
  std::unique_ptr<CommandServiceImp> own_;
  CommandServiceImp* command_ = NULL;
  DataServiceImp data_;
  bool done_ = false;
};

// a's command-out to b's command-in and the other way round; the same for data. With
// |bufferBytes|, every socket's send and receive buffers are that small, so that a peer that
// stops reading stalls writers soon.
bool Link(Side* a, Side* b, int bufferBytes = 0);

}  // namespace lanstack

#endif  // TESTS_SUPPORT_RERIREZA_LANSTACKSUPPORT_H_
