#include "PMDesktop/PMRefLife.h"

namespace {
// What the count reads while the object is being destroyed.
const int32_t kDestroying = 100;
}  // namespace

PMRefLife::PMRefLife() : m_Count(0) {}

PMRefLife::~PMRefLife() {}

int32_t PMRefLife::AddRef() {
  return ++m_Count;
}

void PMRefLife::Release() {
  if (--m_Count != 0)
    return;
  m_Count = kDestroying;
  delete this;
}

int32_t PMRefLife::GetRefCount() const {
  return m_Count.load();
}
