/*
 * Keeps one desktop original per requirement value, made on demand and shared by reference count.
 * Every lookup, creation and non-final release runs under one lock. A copy takes an existing
 * original with GetDesktopOriginal or makes one with GetNewDesktopOriginal, and gives its
 * reference back with ReturnDesktopOriginal.
 */
#include "PMDesktop/PMDesktopOriginalHolder.h"

#include "PMDesktop/PMDesktopOriginal.h"

PMDesktopOriginalHolder* PMDesktopOriginalHolder::GetDefaultHolder() {
  // Built on the first call and shared by every copy.
  static PMDesktopOriginalHolder holder;
  return &holder;
}

PMDesktopOriginalHolder::PMDesktopOriginalHolder() {}

PMDesktopOriginalHolder::~PMDesktopOriginalHolder() {}

PMDesktopOriginal* PMDesktopOriginalHolder::GetDesktopOriginal(uint32_t id) {
  talk_base::CritScope lock(&m_Lock);
  auto it = m_Originals.find(id);
  if (it == m_Originals.end())
    return nullptr;
  // The reference is added under the lock, so a concurrent return cannot free the original first.
  it->second->AddRef();
  return it->second;
}

bool PMDesktopOriginalHolder::GetNewDesktopOriginal(RERirezaBulletinBoard* board,
                                                    uint32_t id,
                                                    void* initializer,
                                                    PMDesktopOriginal** out) {
  talk_base::CritScope lock(&m_Lock);
  if (m_Originals.count(id))
    return false;
  PMDesktopOriginal* original = new PMDesktopOriginal();
  original->Name = kPMFeatureDesktopOriginalName;
  original->Category = 0;
  // Must come before SetBulletinBoard, so the original owns the board it is given.
  original->MarkMadeByHolder();
  original->SetBulletinBoard(board);
  unsigned int accepted = 0;
  // The base negotiation is called directly; the granted value is not used.
  original->RERirezaFeature::SetRequirement(id, accepted);
  original->SetInitializer(initializer);
  m_Originals[id] = original;
  original->AddRef();
  if (out)
    *out = original;
  return true;
}

void PMDesktopOriginalHolder::ReturnDesktopOriginal(PMDesktopOriginal* original) {
  {
    talk_base::CritScope lock(&m_Lock);
    auto it = m_Originals.begin();
    // Found by pointer. An original the holder does not know is ignored and not released.
    while (it != m_Originals.end() && it->second != original)
      ++it;
    if (it == m_Originals.end())
      return;
    if (original->GetRefCount() != 1) {
      // Not the last: every count change goes through this lock, so this release cannot be.
      original->Release();
      return;
    }
    // The last reference: no copy can find it any more once the entry is gone.
    m_Originals.erase(it);
  }
  // The final release, which destroys the original, runs after the lock is dropped, so its
  // teardown never holds up other copies' look-ups.
  original->Release();
}
