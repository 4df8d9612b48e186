// Feeds a peer's bytes to the desktop preview code where it takes them from the peer; the first
// byte chooses the road (even: 0, odd: 1), the rest is the peer's part.
//   0: the data packets of a transfer, given to a receiving serializer: 8 bytes of length unit,
//      then pieces, each a 2-byte big-endian size (at most one data packet's body) followed by
//      that many bytes (the input's rest, repeated when it runs short). The receiver must store
//      no more than the length unit announced, never more than the cap, and come back ready for
//      a new transfer after every completion or refusal.
//   1: the arguments of "PM_DTS_CMD_GetPreview2": for each of "RxTicket", "Width", "Height",
//      "Quality" and "ExchangeID" a kind byte (absent, signed, unsigned, 64-bit, text, flag) and
//      8 value bytes. The reply must be 0, -1 or -2, and a picture may be asked for only when it
//      is 0 and of a size within the bounds.
// Nothing may throw or read outside what it was given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "common/FacilityManager.h"
#include "fuzz/FuzzSupport.h"
#include "session-control/ConferenceControl/DesktopPreviewService.h"
#include "session-control/ConferenceControl/PMDesktopSnapshoter.h"
#include "session-control/ConferenceControl/PMImageEncoder.h"
#include "session-control/ConferenceControl/PreviewSerializer.h"
#include "tests/support/preview/PreviewTestSupport.h"

namespace {

using pmfuzz::Check;

// The snapshoter the service is given: it checks the size it is asked for and makes a tiny
// picture instead of a real one.
class BoundSnapshoter : public PMDesktopSnapshoter {
 public:
  bool Init() override { return true; }
  void Start() override {}
  void Stop() override {}
  bool Snapshot(unsigned char** data, uint32_t* size, PMSRect& rect) override {
    Check(rect.width >= 1 && rect.width <= kPreviewMaxWidth && rect.height >= 1 &&
          rect.height <= kPreviewMaxHeight);
    *size = 16;
    *data = static_cast<unsigned char*>(calloc(16, 1));
    return true;
  }
};

class SmallEncoder : public PMImageEncoder {
 public:
  bool Init() override { return true; }
  int Encode(unsigned char*, unsigned char** out, uint32_t* length, int, int, int, int) override {
    *length = 8;
    *out = static_cast<unsigned char*>(calloc(8, 1));
    return 0;
  }
};

class EncoderFactory : public FacilityFactory {
 public:
  void* CreateFacility(const std::string&) override {
    return static_cast<PMImageEncoder*>(new SmallEncoder);
  }
};

class FuzzPreviewService : public DesktopPreviewService {
 protected:
  PMDesktopSnapshoter* NewSnapshoter() override { return new BoundSnapshoter; }
};

// The thread the serializer and the service work on, for the life of the process.
talk_base::Thread* Worker() {
  static talk_base::Thread* worker = [] {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    static EncoderFactory encoders;
    FacilityManager::GetFacilityManager()->RegisterFactory(kPMImageMJPEGEncoderName, &encoders);
    talk_base::Thread* t = new talk_base::Thread;
    t->Start();
    return t;
  }();
  return worker;
}

class Outcomes : public sigslot::has_slots<> {
 public:
  void OnDone(void*) { ++done; }
  void OnError(void*, talk_base::StreamResult) { ++errors; }
  int done = 0;
  int errors = 0;
};

void FeedTransfer(const uint8_t* data, size_t size) {
  talk_base::Thread* worker = Worker();
  previewtest::ScriptedDataService service;
  previewtest::SinkStream sink;
  Outcomes outcomes;
  PreviewSerializer* receiver = nullptr;
  uint32_t ticket = 0;
  previewtest::RunOn(worker, [&] {
    receiver = new PreviewSerializer;
    ticket = receiver->Init(&service, 0, 0, false, worker);
    receiver->SetDestination(&sink);
    receiver->SignalDone.connect(&outcomes, &Outcomes::OnDone);
    receiver->SignalError.connect(&outcomes, &Outcomes::OnError);
  });
  std::string unit(8, '\0');
  memcpy(&unit[0], data, std::min<size_t>(size, 8));
  const uint32_t announced = (static_cast<uint32_t>(static_cast<uint8_t>(unit[4])) << 24) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(unit[5])) << 16) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(unit[6])) << 8) |
                             static_cast<uint8_t>(unit[7]);
  std::vector<std::string> packets{unit};
  size_t at = std::min<size_t>(size, 8);
  while (at + 2 <= size && packets.size() < 64) {
    size_t n = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    n = std::min(n, PMDATA_MAX_BODY);
    std::string piece(n, '\0');
    for (size_t i = 0; i < n && at < size; ++i)
      piece[i] = static_cast<char>(data[at + i % (size - at)]);
    at += std::min(n, size - at);
    packets.push_back(piece);
  }
  size_t stored = 0;
  for (std::string& p : packets) {
    receiver->OnDataEvent(&service, ticket, PMDATA_EVENT_RECEIVED,
                          reinterpret_cast<unsigned char*>(&p[0]),
                          static_cast<unsigned int>(p.size()), talk_base::SR_SUCCESS);
    Check(previewtest::Flush(worker));
    // Only the first transfer's announced length counts here: later ones start at 0 again.
    if (outcomes.done == 0 && outcomes.errors == 0)
      Check(sink.bytes.size() <= announced);
    Check(sink.bytes.size() - stored <= kPreviewMaxTotalSize);
    if (outcomes.done || outcomes.errors)
      stored = sink.bytes.size();
  }
  previewtest::RunOn(worker, [&] {
    const int state = receiver->receive_state();
    Check(state == 0 || state == 1 || state == 2);
    delete receiver;
  });
  Check(service.unregistered.size() == 1 && service.unregistered[0] == ticket);
}

PMObj Value(uint8_t kind, const uint8_t* v) {
  int s32;
  unsigned int u32;
  int64_t s64;
  memcpy(&s32, v, 4);
  memcpy(&u32, v, 4);
  memcpy(&s64, v, 8);
  switch (kind % 6) {
    case 1:
      return PMObj(s32);
    case 2:
      return PMObj(u32);
    case 3:
      return PMObj(static_cast<long long>(s64));
    case 4:
      return PMObj(std::string(reinterpret_cast<const char*>(v), 8).c_str());
    case 5:
      return PMObj((v[0] & 1) != 0);
    default:
      return PMObj::NIL;
  }
}

void AskPreview(const uint8_t* data, size_t size) {
  talk_base::Thread* worker = Worker();
  previewtest::ScriptedDataService service;
  previewtest::HandlerTable commands;
  FuzzPreviewService* preview = nullptr;
  previewtest::RunOn(worker, [&] {
    preview = new FuzzPreviewService;
    preview->Init(worker, &commands, &service);
    preview->Start();
  });
  uint8_t bytes[45] = {0};
  memcpy(bytes, data, std::min<size_t>(size, sizeof(bytes)));
  PMDictionary args;
  const char* keys[] = {"RxTicket", "Width", "Height", "Quality", "ExchangeID"};
  for (int i = 0; i < 5; ++i) {
    PMObj value = Value(bytes[i * 9], &bytes[i * 9 + 1]);
    if (value != PMObj::NIL)
      args[keys[i]] = value;
  }
  const int code = commands.Dispatch(kGetPreview2Command, args);
  Check(code == 0 || code == -1 || code == -2);
  Check(previewtest::Flush(worker));
  if (code != 0)
    Check(service.Sends().empty());
  previewtest::RunOn(worker, [&] {
    preview->Stop();
    delete preview;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  if (data[0] % 2 == 0)
    FeedTransfer(data + 1, size - 1);
  else
    AskPreview(data + 1, size - 1);
  return 0;
}
