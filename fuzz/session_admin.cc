// Feeds a receiver's bytes to the session model where it takes them from the receiver: the first
// byte chooses what they become, the rest is read as an argument map (below).
//   0 to 4: the arguments of "AddJoiner", "RemoveJoiner", "UpdateAdmUIPlay", "UpdateAdmUIStop"
//      or "UpdateAdmUIFullScreen", handed to OnCommand on this thread as the command manager
//      hands them, then applied on the application thread;
//   5: the values of the "GetJoinerList" return; 6, 7, 8: the values of the "GetCameraList",
//      "AcquireCamera" and "ReleaseCamera" returns; 9: the values of the attribute return that
//      ends an enabling's wait; each through the server's return handler as the assistant
//      delivers it.
// The server is the administrator of a session with the joiners "A" and this device. Nothing may
// throw, and every joiner has the non-empty id it is listed under.
//
// The argument map: records of a key byte (below 0x80: a known key, by index; otherwise a text
// key of (byte & 0x0f) bytes), a kind byte (mod 10: text, int32, uint32, boolean, double, int64,
// uint64, float, dictionary, wide text) and the value (a text or a wide text: a length byte and
// that many bytes, one character each; a dictionary: a length byte and that many bytes read as
// an argument map of their own).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "base/event.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "common/PMDictionary.h"
#include "fuzz/FuzzSupport.h"
#include "linux/TessaviewModel/TVXJoiner.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace {

using pmfuzz::Check;

const char kOwnName[] = "TX-1";
const char* const kKeys[] = {"JoinerID",    "Presenter",     "Status",
                             "FeatureName", "GetCameraList", "GetSpeakphone",
                             "Token",       "ErrorCode",     "FirstAuth"};
const char* const kNotifications[] = {"AddJoiner", "RemoveJoiner", "UpdateAdmUIPlay",
                                      "UpdateAdmUIStop", "UpdateAdmUIFullScreen"};

// A session's controller that takes every command and never answers.
class QuietController : public PMPlaybackController {
 public:
  void OnMessage(talk_base::Message* msg) override { delete msg->pdata; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool SetupFeature(BelongingsRecord*, RERirezaFeature*) override { return true; }
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override { return hub; }
  PMStreamHub* GetStreamHub() override { return nullptr; }
  PMStreamHub* GetOuterStreamHub() override { return nullptr; }
  bool Command(const std::string&, PMDictionary&, PMCommandHandler*) override { return false; }
};

// The server as a successful enabling leaves it.
class AdminServer : public TVXServer {
 public:
  explicit AdminServer(talk_base::Thread* thread) : TVXServer("", thread) {}
  void Attach(PMPlaybackController* pbc) {
    m_pPBC = pbc;
    m_CurrentLoginRecord.LocalName = kOwnName;
    setConnectStatus(0);
    setFeatureStatus(5);
    setCurrentControlMode(1);
    setisAdm(true);
  }
  void CheckJoiners() {
    for (const auto& entry : m_mapJoiners) {
      Check(!entry.first.empty());
      Check(entry.second != nullptr && entry.second->getJoinerID() == entry.first);
    }
    Check(!m_pSelfJoiner || m_pSelfJoiner->getJoinerID() == kOwnName);
  }
};

class Runner : public talk_base::MessageHandler {
 public:
  void OnMessage(talk_base::Message* msg) override {
    auto* data = static_cast<MessageArg2<std::function<void()>, talk_base::Event*>*>(msg->pdata);
    data->arg1();
    data->arg2->Set();
    delete data;
  }
  // Posted: runs behind what the server posted before.
  void Run(talk_base::Thread* thread, std::function<void()> work) {
    talk_base::Event done(true, false);
    thread->Post(this, 0, new MessageArg2<std::function<void()>, talk_base::Event*>(work, &done));
    done.Wait(-1);
  }
};

struct Environment {
  Environment() {
    // No log file for the player: the setting's default is relative, and the file would grow in
    // the folder the fuzzer runs in.
    PMDictionary noFile;
    noFile["VALUE"] = PMObj("");
    NotificationManager::GetNotificationManager()->PostNotification("PM_Player_Config_LogFile",
                                                                    &noFile);
    thread.Start();
    runner.Run(&thread, [this] {
      system = new PMSystem("", &thread);
      server = new AdminServer(&thread);
      server->Attach(&pbc);
    });
  }
  // The system's player logs in to the real LAN domain when the program links it, and that
  // domain's threads read the LAN configuration, a static of its library: they must be gone
  // before exit destroys it. Registered after that static was made, so run before it goes.
  void TearDownAtExit() {
    runner.Run(&thread, [this] {
      delete server;
      server = nullptr;
      delete system;
      system = nullptr;
    });
    thread.Stop();
  }
  pmtest::SilentLanFactory lan;
  talk_base::Thread thread;
  Runner runner;
  QuietController pbc;
  PMSystem* system = nullptr;
  AdminServer* server = nullptr;
};

PMDictionary ReadMap(const uint8_t* data, size_t size) {
  PMDictionary args;
  size_t at = 0;
  const auto take = [&](size_t n, const uint8_t** out) {
    if (size - at < n)
      return false;
    *out = data + at;
    at += n;
    return true;
  };
  while (at < size) {
    const uint8_t* p = nullptr;
    take(1, &p);
    std::string key;
    if (*p < 0x80) {
      key = kKeys[*p % (sizeof(kKeys) / sizeof(kKeys[0]))];
    } else {
      const size_t n = *p & 0x0f;
      if (!take(n, &p))
        break;
      key.assign(reinterpret_cast<const char*>(p), n);
    }
    if (!take(1, &p))
      break;
    const int kind = *p % 10;
    if (kind == 0 || kind == 8 || kind == 9) {
      if (!take(1, &p))
        break;
      const size_t n = *p;
      if (!take(n, &p))
        break;
      if (kind == 0)
        args[key] = PMObj(std::string(reinterpret_cast<const char*>(p), n).c_str());
      else if (kind == 8)
        args[key] = PMObj(ReadMap(p, n));
      else
        args[key] = PMObj(std::wstring(p, p + n).c_str());
    } else if (kind == 1 || kind == 2) {
      if (!take(4, &p))
        break;
      uint32_t v;
      std::memcpy(&v, p, 4);
      args[key] = kind == 1 ? PMObj(static_cast<int>(v)) : PMObj(static_cast<unsigned int>(v));
    } else if (kind == 3) {
      if (!take(1, &p))
        break;
      args[key] = PMObj(*p != 0);
    } else if (kind == 5 || kind == 6) {
      if (!take(8, &p))
        break;
      uint64_t v;
      std::memcpy(&v, p, 8);
      args[key] =
          kind == 5 ? PMObj(static_cast<long long>(v)) : PMObj(static_cast<unsigned long long>(v));
    } else if (kind == 7) {
      if (!take(4, &p))
        break;
      float v;
      std::memcpy(&v, p, 4);
      args[key] = PMObj(v);
    } else {
      if (!take(8, &p))
        break;
      double v;
      std::memcpy(&v, p, 8);
      args[key] = PMObj(v);
    }
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once and kept: a player system per input would be far too slow.
  static Environment* env = [] {
    static Environment* made = new Environment();
    std::atexit([] { made->TearDownAtExit(); });
    return made;
  }();
  if (size < 1)
    return 0;
  AdminServer* server = env->server;
  // The session's two joiners are there before each input.
  for (const char* id : {"A", kOwnName}) {
    PMDictionary add;
    add["JoinerID"] = PMObj(id);
    server->OnCommand("AddJoiner", &add, nullptr);
  }
  PMDictionary args = ReadMap(data + 1, size - 1);
  const int road = data[0] % 10;
  if (road < 5) {
    server->OnCommand(kNotifications[road], &args, nullptr);
  } else {
    static const TVXServerCommandHandler::ReturnFunction kReturns[] = {
        &TVXServer::OnReturnGetJoinerList, &TVXServer::OnReturnGetCameraList,
        &TVXServer::OnReturnAcquireCamera, &TVXServer::OnReturnReleaseCamera,
        &TVXServer::OnSetAttrReturn};
    static const char* const kNames[] = {"GetJoinerListReturn", "GetCameraListReturn",
                                         "AcquireCameraReturn", "ReleaseCameraReturn",
                                         "PM_PBC_CMD_Set_AttributesReturn"};
    TVXServerCommandHandler handler(server, kReturns[road - 5], false, nullptr);
    handler.OnCommand(kNames[road - 5], &args, nullptr);
  }
  env->runner.Run(&env->thread, [server] { server->CheckJoiners(); });
  return 0;
}
