// A peer that answers the commands a conference service sends, as the test's script says: the
// service's command service sits on two loopback connections (MakeCommandChannels); the peer
// reads the command packets from the far end of the service's send channel on a thread of its
// own, decodes them, records them, and calls the script, which may answer any command received
// so far (now, later, or in another order) by writing its return packet, as a peer's command
// service writes it, to the far end of the service's receive channel.
#ifndef TESTS_SESSION_CONTROL_CONFERENCECONTROL_SCRIPTEDPEER_H_
#define TESTS_SESSION_CONTROL_CONFERENCECONTROL_SCRIPTEDPEER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketReader.h"
#include "RERireza/PMPacketTypes.h"
#include "RERireza/PMPacketWriter.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace conferencetest {

class ScriptedPeer {
 public:
  struct Received {
    std::string name;
    PMDictionary args;  // without "EventCallName"
    std::string returnName;
  };
  // Runs on the peer's thread after command |index| (from 0) was recorded.
  typedef std::function<void(ScriptedPeer& peer, size_t index)> Script;

  // |fromService| reads what the service sends; |toService| writes what the service receives.
  // Neither is owned.
  ScriptedPeer(cmdtest::LoopbackStream* fromService, cmdtest::LoopbackStream* toService)
      : from_(fromService), to_(toService) {}
  ~ScriptedPeer() { Stop(); }

  void Start(Script script) {
    script_ = std::move(script);
    thread_ = std::thread([this] { Loop(); });
  }
  // Ends the reading thread (within a second).
  void Stop() {
    stop_ = true;
    from_->AbortWait();
    if (thread_.joinable())
      thread_.join();
  }

  // Any thread: writes the return of command |index| with |values|. False when it could not.
  bool Answer(size_t index, PMDictionary values) {
    std::string returnName = Get(index).returnName;
    return SendDocument(
        translator_.ToCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN, returnName, values, false));
  }
  // Any thread: writes |document| as the body of a return packet; each "$N" in it becomes the
  // return name of command |index| (what a return must be called to reach its issuer).
  bool AnswerDocument(size_t index, std::string document) {
    const std::string returnName = Get(index).returnName;
    for (size_t at = document.find("$N"); at != std::string::npos;
         at = document.find("$N", at + returnName.size()))
      document.replace(at, 2, returnName);
    return SendDocument(document);
  }
  // Any thread: sends the service a command |name| that asks for no return. The service's
  // receiver takes packets in order, so once a handler of it ran, every return written before
  // has been handled.
  bool SendCommand(const std::string& name) {
    PMDictionary args;
    return SendDocument(
        translator_.ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, name, args, false),
        PMMSG_TYPE_COMMAND);
  }
  bool SendDocument(const std::string& document, uint16_t type = PMMSG_TYPE_COMMAND_RETURN) {
    size_t length = 0;
    unsigned char* packet = PMBuildPacket(type, false, document.data(), document.size(), &length);
    if (!packet)
      return false;
    bool ok;
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      ok = PMWriteWholePacket(to_, packet, length);
    }
    free(packet);
    return ok;
  }

  // Waits until |n| commands were received; false after |ms|.
  bool WaitCommands(size_t n, int ms = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
  }
  std::vector<Received> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  Received Get(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < received_.size() ? received_[index] : Received();
  }

 private:
  void Loop() {
    PMPacketReadWaits waits = {1, 5, 0, nullptr};
    while (!stop_) {
      PMPacket packet;
      const PMPacketReadResult read = PMReadPacket(from_, waits, &packet);
      if (read == PMPACKET_READ_NOTHING)
        continue;
      if (read != PMPACKET_READ_COMPLETE)
        return;
      if (packet.type != PMMSG_TYPE_COMMAND)
        continue;
      Received command;
      bool wantReturn = false;
      if (!translator_.FromCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, packet.body.get(),
                                      packet.length, command.name, command.args, wantReturn))
        continue;
      PMDictionary::iterator call = command.args.find("EventCallName");
      if (call != command.args.end() && call->second.GetType() == OT_STR) {
        command.returnName = call->second.GetStr();
        command.args.erase(call);
      }
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(command);
        index = received_.size() - 1;
      }
      cv_.notify_all();
      if (script_)
        script_(*this, index);
    }
  }

  cmdtest::LoopbackStream* from_;
  cmdtest::LoopbackStream* to_;
  XMLCommandMsgTranslator translator_;
  Script script_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex write_mutex_;  // one return packet at a time on |to_|
  std::mutex mutex_;        // guards received_
  std::condition_variable cv_;
  std::vector<Received> received_;
};

// One return as a map.
inline PMDictionary ReturnOf(int code) {
  PMDictionary values;
  values["ErrorCode"] = PMObj(code);
  return values;
}

}  // namespace conferencetest

#endif  // TESTS_SESSION_CONTROL_CONFERENCECONTROL_SCRIPTEDPEER_H_
