/*
 * Maps stream-type bit sets to channel lists, carrier channels and peer types, and gives the base
 * behaviour of streams and hubs. PMStream keeps the default time-outs, the peer's version and an
 * atomic reference count whose last Release deletes the stream; its hold-on, continue and wake-up
 * calls do nothing here. The PMStreamHub base stores its owner handle and answers every channel
 * operation with false, null or nothing. ProxyStreamHub forwards stream look-ups and CloseAll to
 * an inner hub and re-emits that hub's alive-threshold signal through a slot it connects in its
 * constructor.
 */
#include "common/PMStream.h"

namespace {

// Defaults before SetTimeoutInterval; every stream of the system sets its own.
const int kDefaultTimeoutSeconds = 5;

}  // namespace

int PMVideoChannelCount(PMStreamTypeFlag types) {
  // Scans from channel 3 down, so the highest set bit alone decides: for 0x80 | 0x200 the loop
  // first hits 0x200 at i = 2 and returns 3, even though 0x100 is clear.
  for (int i = kPMMaxVideoChannels - 1; i >= 0; --i) {
    if (types & PMVideoChannelType(i))
      return i + 1;
  }
  return 0;
}

std::vector<PMStreamTypeFlag> PMStreamChannelTypes(PMStreamTypeFlag types) {
  std::vector<PMStreamTypeFlag> channels;
  if (types & PMSTREAM_TYPE_HID)
    channels.push_back(PMSTREAM_TYPE_HID);
  if (types & PMSTREAM_TYPE_VIDEO) {
    // Every channel below the highest is listed whether or not its own bit is set: 0x1 | 0x100
    // gives n = 2, so both 0x80 and 0x100 are pushed.
    const int n = PMVideoChannelCount(types);
    for (int i = 0; i < n; ++i)
      channels.push_back(PMVideoChannelType(i));
  }
  if (types & PMSTREAM_TYPE_AUDIO)
    channels.push_back(PMSTREAM_TYPE_AUDIO);
  if (types & PMSTREAM_TYPE_EXTRA)
    channels.push_back(PMSTREAM_TYPE_EXTRA);
  return channels;
}

PMStreamTypeFlag PMCarrierStreamType(PMStreamTypeFlag type) {
  if (type == PMSTREAM_TYPE_PACE_CONTROL)
    return PMSTREAM_TYPE_VIDEO_CHANNEL0;
  if (type == PMSTREAM_TYPE_AUDIO_CONFIG)
    return PMSTREAM_TYPE_AUDIO;
  return type;
}

PMStreamTypeFlag PMPeerStreamType(PMStreamTypeFlag type) {
  const PMStreamTypeFlag directed = PMSTREAM_TYPE_COMMAND_IN | PMSTREAM_TYPE_COMMAND_OUT |
                                    PMSTREAM_TYPE_DATA_IN | PMSTREAM_TYPE_DATA_OUT;
  // Keeps every bit but the four directed ones, then adds each one's opposite: 0x2 | 0x8 | 0x20
  // becomes 0x2 | 0x10 | 0x40, which is 0x52. A type holding both directions of a pair keeps both.
  PMStreamTypeFlag peer = type & ~directed;
  if (type & PMSTREAM_TYPE_COMMAND_IN)
    peer |= PMSTREAM_TYPE_COMMAND_OUT;
  if (type & PMSTREAM_TYPE_COMMAND_OUT)
    peer |= PMSTREAM_TYPE_COMMAND_IN;
  if (type & PMSTREAM_TYPE_DATA_IN)
    peer |= PMSTREAM_TYPE_DATA_OUT;
  if (type & PMSTREAM_TYPE_DATA_OUT)
    peer |= PMSTREAM_TYPE_DATA_IN;
  return peer;
}

PMStream::PMStream()
    : read_timeout_(kDefaultTimeoutSeconds),
      write_timeout_(kDefaultTimeoutSeconds),
      ref_(0),
      peer_major_(0),
      peer_minor_(0) {}

PMStream::~PMStream() {}

int PMStream::GetRef() {
  return ref_.load(std::memory_order_acquire);
}

int PMStream::AddRef() {
  return ref_.fetch_add(1, std::memory_order_relaxed) + 1;
}

void PMStream::Release() {
  // Only the decrement that moves the count from 1 to 0 sees 1 here, so one
  // caller deletes. acq_rel: the deleting thread sees every other holder's
  // last use of the stream.
  if (ref_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

void PMStream::SetTimeoutInterval(int seconds) {
  // Both directions get the same value; a synchronous call with time-out (0, 0) uses it.
  read_timeout_ = seconds;
  write_timeout_ = seconds;
}

bool PMStream::HoldOn() {
  return false;
}

void PMStream::Continue() {}

void PMStream::AbortWait() {}

void PMStream::SetPeerVersion(unsigned char major, unsigned char minor) {
  peer_major_ = major;
  peer_minor_ = minor;
}

void PMStream::GetPeerVersion(unsigned char& major, unsigned char& minor) {
  major = peer_major_;
  minor = peer_minor_;
}

PMStreamHub::PMStreamHub(void* owner) : owner_(owner) {}

PMStreamHub::~PMStreamHub() {}

void* PMStreamHub::GetOwnerHandle() {
  return owner_;
}

void PMStreamHub::SetOwnerHandle(void* owner) {
  owner_ = owner;
}

void PMStreamHub::CloseAll() {}

bool PMStreamHub::HoldOnStreamExcept(unsigned int /*types_to_keep*/) {
  return false;
}

void PMStreamHub::Continue() {}

void PMStreamHub::SetChannelCreatorInfo(const talk_base::SocketAddress& /*address*/,
                                        int /*token*/) {}

PMStream* PMStreamHub::RequestConnectedStream(PMStream::OperationMode /*mode*/,
                                              PMStreamTypeFlag /*type*/,
                                              PMStreamTypeFlag /*peer_type*/,
                                              int /*flag*/,
                                              int* /*error*/) {
  return nullptr;
}

bool PMStreamHub::BeginWaitStreamConnected() {
  return false;
}

bool PMStreamHub::EndWaitStreamConnected() {
  return false;
}

bool PMStreamHub::AttachStream(unsigned int /*type*/, PMStream* /*stream*/) {
  return false;
}

bool PMStreamHub::DeattachStream(unsigned int /*type*/, PMStream* /*stream*/) {
  return false;
}

ProxyStreamHub::ProxyStreamHub(PMStreamHub* inner, void* owner)
    : PMStreamHub(owner), inner_(inner) {
  // A null inner hub leaves the proxy unconnected; GetStream then gives null and CloseAll does
  // nothing.
  if (inner_)
    inner_->SignalOverAliveResponseThreshold.connect(this,
                                                     &ProxyStreamHub::OnOverAliveResponseThreshold);
}

ProxyStreamHub::~ProxyStreamHub() {}

void ProxyStreamHub::Dispose() {}

PMStream* ProxyStreamHub::GetStream(PMStreamTypeFlag type) {
  return inner_ ? inner_->GetStream(type) : nullptr;
}

void ProxyStreamHub::ReturnConnectedStream(PMStream* /*stream*/) {}

void ProxyStreamHub::CloseAll() {
  if (inner_)
    inner_->CloseAll();
}

void ProxyStreamHub::OnOverAliveResponseThreshold(bool over) {
  // Forwards the inner hub's value unchanged, so slots on the proxy see the same over and back
  // transitions as slots on the inner hub.
  SignalOverAliveResponseThreshold(over);
}
