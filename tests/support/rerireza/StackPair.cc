/*
 * Make builds both command managers and binds one service to each side's hub, keeping the
 * services. Remove stops the hubs' events before unbinding, then deletes b and then a. Remove
 * checks each manager, so it also cleans up after a Make that failed partway.
 */
#include "tests/support/rerireza/StackPair.h"

namespace cmdtest {

bool StackPair::Make() {
  if (!hubs.Make())
    return false;
  a.reset(new PMCommandManager());
  b.reset(new PMCommandManager());
  a->Init();
  b->Init();
  CommandService* s = NULL;
  if (!a->AddStreamHub(&hubs.hubA, &s))
    return false;
  svcA = static_cast<CommandServiceImp*>(s);
  if (!b->AddStreamHub(&hubs.hubB, &s))
    return false;
  svcB = static_cast<CommandServiceImp*>(s);
  return true;
}

void StackPair::Remove() {
  // Events stop first so that nothing calls into a service while it is being unbound.
  hubs.StopEvents();
  if (a)
    a->RemoveStreamHub(&hubs.hubA);
  if (b)
    b->RemoveStreamHub(&hubs.hubB);
  b.reset();
  a.reset();
}

}  // namespace cmdtest
