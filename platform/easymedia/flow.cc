// The flow base: the chain below a flow, and the log of the chain calls.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/easymedia/easymedia.h"
#include "platform/easymedia/standin_state.h"

namespace easymedia {

struct Flow::Downstream {
  // Held while a packet goes down, so that a removal waits for it.
  std::mutex mu;
  std::vector<std::shared_ptr<Flow>> flows;  // guarded by mu
};

Flow::Flow(const std::string& type, const std::string& name)
    : type_(type), name_(name), down_(new Downstream) {
  easymedia_standin::State& st = easymedia_standin::TheState();
  std::lock_guard<std::mutex> lock(st.mu);
  ++st.live;
}

Flow::~Flow() {
  easymedia_test::FlowCall call;
  call.call = "Release";
  call.type = type_;
  call.name = name_;
  call.ok = true;
  easymedia_standin::LogCall(call);
  // The flows below go with this one unless someone else holds them.
  std::vector<std::shared_ptr<Flow>> below;
  {
    std::lock_guard<std::mutex> lock(down_->mu);
    below.swap(down_->flows);
  }
  below.clear();
  easymedia_standin::State& st = easymedia_standin::TheState();
  std::lock_guard<std::mutex> lock(st.mu);
  --st.live;
}

bool Flow::AddDownFlow(std::shared_ptr<Flow> down, int outSlot, int inSlot) {
  easymedia_test::FlowCall call;
  call.call = "AddDownFlow";
  call.type = type_;
  call.name = name_;
  call.downType = down ? down->type() : "";
  call.outSlot = outSlot;
  call.inSlot = inSlot;
  if (down && down.get() != this && outSlot == 0 && inSlot == 0) {
    std::lock_guard<std::mutex> lock(down_->mu);
    if (std::find(down_->flows.begin(), down_->flows.end(), down) == down_->flows.end()) {
      down_->flows.push_back(down);
      call.ok = true;
    }
  }
  easymedia_standin::LogCall(call);
  return call.ok;
}

void Flow::RemoveDownFlow(std::shared_ptr<Flow> down) {
  easymedia_test::FlowCall call;
  call.call = "RemoveDownFlow";
  call.type = type_;
  call.name = name_;
  call.downType = down ? down->type() : "";
  std::shared_ptr<Flow> removed;
  {
    std::lock_guard<std::mutex> lock(down_->mu);
    auto it = std::find(down_->flows.begin(), down_->flows.end(), down);
    if (it != down_->flows.end()) {
      removed = *it;
      down_->flows.erase(it);
      call.ok = true;
    }
  }
  easymedia_standin::LogCall(call);
  // |removed| may be the last handle: the flow goes here, outside the lock.
}

bool Flow::SetAudioHandler(AudioHandler handler) {
  easymedia_test::FlowCall call;
  call.call = "SetAudioHandler";
  call.type = type_;
  call.name = name_;
  call.handlerSet = static_cast<bool>(handler);
  call.ok = IsLink();
  if (call.ok)
    SetHandler(std::move(handler));
  easymedia_standin::LogCall(call);
  return call.ok;
}

void Flow::Output(const std::string& packet, int64_t timestampUs) {
  std::lock_guard<std::mutex> lock(down_->mu);
  for (const std::shared_ptr<Flow>& flow : down_->flows)
    flow->Input(packet, timestampUs);
}

void FlowAccess::Output(Flow* flow, const std::string& packet, int64_t timestampUs) {
  flow->Output(packet, timestampUs);
}

}  // namespace easymedia
