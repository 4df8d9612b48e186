// Type-safe signals and slots.
//
// A signal (signal0 .. signal8) calls member functions of objects that derive from has_slots<>.
// Either side may be destroyed first: its destructor removes the connection from the other side.
// Emission is synchronous: every connected slot runs on the emitting thread before emit() returns.
//
// Emission works on a snapshot of the connections, and every connection carries a flag that a
// disconnect clears, so a slot may disconnect itself or another slot, destroy a slot holder or
// even destroy the signal itself while the signal is being emitted; a slot that was disconnected
// during the emission is not called afterwards. Slots connected during an emission are first
// called by the next emission.
//
// Threading policies:
//   single_threaded      - no locking; the signal and its slot holders are used on one thread.
//   multi_threaded_local - each signal and each slot holder has its own recursive mutex. The
//                          signal's mutex is held for the whole emission, so a disconnect (or
//                          the destruction of a slot holder) on another thread waits until the
//                          running emission has finished, and a slot may call back into the
//                          signal on the emitting thread. A signal's mutex is always taken
//                          before a slot holder's, never the other way round. A slot holder that
//                          another thread may emit to must call disconnect_all() in its own
//                          destructor: the has_slots destructor runs after the derived part is
//                          already gone.
// SIGSLOT_DEFAULT_MT_POLICY (single_threaded unless defined before this header) is the default.
#ifndef BASE_SIGSLOT_H_
#define BASE_SIGSLOT_H_

#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#ifndef SIGSLOT_DEFAULT_MT_POLICY
#define SIGSLOT_DEFAULT_MT_POLICY single_threaded
#endif

namespace sigslot {

class single_threaded {
 public:
  void lock() {}
  void unlock() {}
};

class multi_threaded_local {
 public:
  multi_threaded_local() = default;
  // A copy gets its own mutex; the lock state is never copied.
  multi_threaded_local(const multi_threaded_local&) {}
  multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Scoped lock on a threading policy object.
template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* mutex) : mutex_(mutex) { mutex_->lock(); }
  ~lock_block() { mutex_->unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy* mutex_;
};

template <class mt_policy>
class has_slots;

// The connection list of a signal, shared between the signal, its slot holders and running
// emissions, so that it outlives a signal destroyed while it is emitting or while a slot holder
// on another thread is disconnecting from it. Its lock (the policy base) guards the list.
//
// Lock order: a signal's state is always locked before a slot holder, never the other way
// round; a slot holder releases its own lock before it calls into a signal state.
template <class mt_policy>
class _signal_state_base : public mt_policy {
 public:
  virtual ~_signal_state_base() = default;
  // Drops every connection to |pslot| without calling back into it.
  virtual void slot_disconnect(has_slots<mt_policy>* pslot) = 0;
  // Adds, for every connection to |oldtarget|, the same connection to |newtarget|.
  virtual void slot_duplicate(const has_slots<mt_policy>* oldtarget,
                              has_slots<mt_policy>* newtarget) = 0;
};

// Base class of every object whose member functions are connected to signals. It remembers
// the signals it is connected to so that its destructor can disconnect from all of them.
// Construction, copying and destruction run on the thread that owns the object; with
// multi_threaded_local the disconnect waits for a running emission of a connected signal.
template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class has_slots : public mt_policy {
 public:
  using sender_type = _signal_state_base<mt_policy>;
  using sender_ptr = std::shared_ptr<sender_type>;

  has_slots() = default;

  // The copy is connected to every signal the original is connected to, with the same
  // member functions.
  has_slots(const has_slots& hs) : mt_policy() {
    std::set<sender_ptr> senders;
    {
      has_slots* source = const_cast<has_slots*>(&hs);
      lock_block<mt_policy> lock(source);
      std::lock_guard<std::mutex> guard(source->senders_mutex_);
      senders = source->senders_;
    }
    for (const sender_ptr& sender : senders) {
      sender->slot_duplicate(&hs, this);
      signal_connect(sender);
    }
  }

  // Assignment leaves the connections of both objects as they are: connections belong to the
  // object identity, not to its value.
  has_slots& operator=(const has_slots&) { return *this; }

  virtual ~has_slots() { disconnect_all(); }

  // Called by a signal (holding its state's lock) when it connects to this object.
  void signal_connect(const sender_ptr& sender) {
    lock_block<mt_policy> lock(this);
    std::lock_guard<std::mutex> guard(senders_mutex_);
    senders_.insert(sender);
  }

  // Called by a signal (holding its state's lock) that dropped its connections to this object.
  void signal_disconnect(const sender_ptr& sender) {
    lock_block<mt_policy> lock(this);
    std::lock_guard<std::mutex> guard(senders_mutex_);
    senders_.erase(sender);
  }

  // Disconnects this object from every signal. With multi_threaded_local it waits until no
  // emission of those signals is running; afterwards none reaches this object.
  void disconnect_all() {
    // Copied rather than swapped: GCC 12 at -O2 takes the swap of a set inside a local slot
    // holder for a dangling pointer to that holder (-Wdangling-pointer), a false alarm that
    // would still fail every -Werror build that inlines a holder's destructor.
    std::set<sender_ptr> senders;
    {
      lock_block<mt_policy> lock(this);
      std::lock_guard<std::mutex> guard(senders_mutex_);
      senders = senders_;
      senders_.clear();
    }
    for (const sender_ptr& sender : senders)
      sender->slot_disconnect(this);
  }

 private:
  // Whatever the policy, the holder's own list of signals is guarded: a single-threaded holder
  // still has its connections made on one thread while a signal that goes away on another drops
  // its connection (a player connecting to a broker while a finished controller is deleted on the
  // player thread). A leaf lock, held only around the list.
  std::mutex senders_mutex_;
  std::set<sender_ptr> senders_;
};

// One connection of a signal with argument types Args to one slot holder.
template <class mt_policy, class... Args>
class _connection_base {
 public:
  virtual ~_connection_base() = default;
  virtual has_slots<mt_policy>* getdest() const = 0;
  virtual void emit(Args... args) = 0;
  // The same member function, bound to |newtarget| (an object of the same class).
  virtual std::shared_ptr<_connection_base> duplicate(has_slots<mt_policy>* newtarget) const = 0;

  // Cleared (under the signal state's lock) when the connection is removed; an emission that
  // took its snapshot earlier skips the connection from then on.
  bool connected = true;
};

template <class dest_type, class mt_policy, class... Args>
class _connection : public _connection_base<mt_policy, Args...> {
 public:
  using pmemfun_type = void (dest_type::*)(Args...);

  _connection(has_slots<mt_policy>* dest, pmemfun_type pmemfun) : dest_(dest), pmemfun_(pmemfun) {}

  has_slots<mt_policy>* getdest() const override { return dest_; }

  // The cast to the slot's class happens here, when the object is complete: a copy of a slot
  // holder is duplicated while its has_slots base is constructed and the rest is not yet.
  void emit(Args... args) override {
    (static_cast<dest_type*>(dest_)->*pmemfun_)(std::forward<Args>(args)...);
  }

  std::shared_ptr<_connection_base<mt_policy, Args...>> duplicate(
      has_slots<mt_policy>* newtarget) const override {
    return std::make_shared<_connection>(newtarget, pmemfun_);
  }

 private:
  has_slots<mt_policy>* dest_;
  pmemfun_type pmemfun_;
};

template <class mt_policy, class... Args>
class _signal_state : public _signal_state_base<mt_policy> {
 public:
  using connection_type = _connection_base<mt_policy, Args...>;
  using slot_holder = has_slots<mt_policy>;

  void slot_disconnect(slot_holder* pslot) override {
    lock_block<mt_policy> lock(this);
    for (auto it = slots.begin(); it != slots.end();) {
      if ((*it)->getdest() == pslot) {
        (*it)->connected = false;
        it = slots.erase(it);
      } else {
        ++it;
      }
    }
  }

  void slot_duplicate(const slot_holder* oldtarget, slot_holder* newtarget) override {
    lock_block<mt_policy> lock(this);
    std::vector<std::shared_ptr<connection_type>> added;
    for (const auto& conn : slots) {
      if (conn->getdest() == oldtarget)
        added.push_back(conn->duplicate(newtarget));
    }
    slots.insert(slots.end(), added.begin(), added.end());
  }

  std::list<std::shared_ptr<connection_type>> slots;
};

// The common implementation of signal0 .. signal8. All operations run on any thread the
// policy allows (single_threaded: the one thread that uses the signal and its slot holders).
template <class mt_policy, class... Args>
class _signal_impl {
 public:
  using state_type = _signal_state<mt_policy, Args...>;
  using connection_type = _connection_base<mt_policy, Args...>;
  using slot_holder = has_slots<mt_policy>;

  _signal_impl() : state_(std::make_shared<state_type>()) {}

  // The copy is connected to the same slots as the original.
  _signal_impl(const _signal_impl& s) : state_(std::make_shared<state_type>()) {
    lock_block<mt_policy> source_lock(s.state_.get());
    lock_block<mt_policy> lock(state_.get());
    for (const auto& conn : s.state_->slots) {
      slot_holder* dest = conn->getdest();
      state_->slots.push_back(conn->duplicate(dest));
      dest->signal_connect(state_);
    }
  }

  // Assignment leaves the connections of both signals as they are.
  _signal_impl& operator=(const _signal_impl&) { return *this; }

  ~_signal_impl() { disconnect_all(); }

  // Connects |pmemfun| of |pclass|. Does not block beyond the locks. The signal does not own
  // |pclass|; the connection ends when either side is destroyed.
  template <class dest_type>
  void connect(dest_type* pclass, void (dest_type::*pmemfun)(Args...)) {
    lock_block<mt_policy> lock(state_.get());
    slot_holder* dest = pclass;
    state_->slots.push_back(
        std::make_shared<_connection<dest_type, mt_policy, Args...>>(dest, pmemfun));
    dest->signal_connect(state_);
  }

  // Removes every connection to |pclass|.
  void disconnect(slot_holder* pclass) {
    lock_block<mt_policy> lock(state_.get());
    bool found = false;
    for (auto it = state_->slots.begin(); it != state_->slots.end();) {
      if ((*it)->getdest() == pclass) {
        (*it)->connected = false;
        it = state_->slots.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    if (found)
      pclass->signal_disconnect(state_);
  }

  void disconnect_all() {
    lock_block<mt_policy> lock(state_.get());
    std::list<std::shared_ptr<connection_type>> slots;
    slots.swap(state_->slots);
    for (const auto& conn : slots) {
      conn->connected = false;
      conn->getdest()->signal_disconnect(state_);
    }
  }

  bool is_empty() {
    lock_block<mt_policy> lock(state_.get());
    return state_->slots.empty();
  }

  // Calls every connected slot, in connection order, on the calling thread; returns when all
  // have returned.
  void emit(Args... args) {
    // Holding the state keeps the connection list (and the lock) alive should a slot destroy
    // this signal.
    std::shared_ptr<state_type> keep = state_;
    lock_block<mt_policy> lock(keep.get());
    if (keep->slots.empty())
      return;
    std::vector<std::shared_ptr<connection_type>> snapshot(keep->slots.begin(), keep->slots.end());
    for (const auto& conn : snapshot) {
      if (conn->connected)
        conn->emit(args...);
    }
  }

  void operator()(Args... args) { emit(args...); }

 private:
  std::shared_ptr<state_type> state_;
};

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal0 : public _signal_impl<mt_policy> {};

template <class A1, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal1 : public _signal_impl<mt_policy, A1> {};

template <class A1, class A2, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal2 : public _signal_impl<mt_policy, A1, A2> {};

template <class A1, class A2, class A3, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal3 : public _signal_impl<mt_policy, A1, A2, A3> {};

template <class A1, class A2, class A3, class A4, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal4 : public _signal_impl<mt_policy, A1, A2, A3, A4> {};

template <class A1,
          class A2,
          class A3,
          class A4,
          class A5,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal5 : public _signal_impl<mt_policy, A1, A2, A3, A4, A5> {};

template <class A1,
          class A2,
          class A3,
          class A4,
          class A5,
          class A6,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal6 : public _signal_impl<mt_policy, A1, A2, A3, A4, A5, A6> {};

template <class A1,
          class A2,
          class A3,
          class A4,
          class A5,
          class A6,
          class A7,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal7 : public _signal_impl<mt_policy, A1, A2, A3, A4, A5, A6, A7> {};

template <class A1,
          class A2,
          class A3,
          class A4,
          class A5,
          class A6,
          class A7,
          class A8,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal8 : public _signal_impl<mt_policy, A1, A2, A3, A4, A5, A6, A7, A8> {};

}  // namespace sigslot

#endif  // BASE_SIGSLOT_H_
