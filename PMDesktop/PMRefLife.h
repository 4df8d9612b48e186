// A reference count that destroys its object when the last reference is given back.
#ifndef PMDESKTOP_PMREFLIFE_H_
#define PMDESKTOP_PMREFLIFE_H_

#include <atomic>
#include <cstdint>

// Any thread. The count starts at 0; whoever makes the object takes the first reference.
class PMRefLife {
 public:
  PMRefLife();
  virtual ~PMRefLife();

  // One more reference; returns the new count.
  int32_t AddRef();
  // One reference less. When that was the last, the count reads 100 while the object is
  // destroyed, on the calling thread, through its virtual destructor.
  void Release();
  int32_t GetRefCount() const;

 private:
  std::atomic<int32_t> m_Count;

  PMRefLife(const PMRefLife&) = delete;
  PMRefLife& operator=(const PMRefLife&) = delete;
};

#endif  // PMDESKTOP_PMREFLIFE_H_
