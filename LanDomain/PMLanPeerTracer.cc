/*
 * Runs UDP discovery through one PMLanScanner at a time and probes a single peer over TCP.
 * StartScan connects the scanner's answers to OnAdvMessage and publishes it in |live_| before its
 * thread starts, so StopScan can tell when it is called on that thread. Called there, StopScan
 * only quits the loop and sets |quit_from_report_|. The next StartScan or StopScan from another
 * thread then joins and frees that scanner through FreeScanner. DirectProbe builds the probe
 * packet, opens the owner's auth channel and runs one exchange, freeing the channel and the packet
 * afterwards.
 */
#include "LanDomain/PMLanPeerTracer.h"

#include <cstdlib>

#include "LanDomain/LanAdvQuery.h"
#include "LanDomain/LanAdvRecordFill.h"
#include "LanDomain/PMLanLoginInfo.h"
#include "LanDomain/PMLanProbeExchange.h"
#include "LanDomain/PMLanScanner.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/BelongingsScanObserver.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"

namespace {

// Each write and read of a single probe.
const int kProbeTimeoutMs = 10000;

}  // namespace

PMLanPeerTracer::PMLanPeerTracer(PMLiveDomain* owner, int interval_ms)
    : PMPeerTracer(owner, interval_ms), next_interval_ms_(interval_ms) {}

PMLanPeerTracer::~PMLanPeerTracer() {
  StopScan();
}

bool PMLanPeerTracer::Init() {
  return true;
}

bool PMLanPeerTracer::StartScan() {
  // A scanner that is still running is kept. One quit by a report handler is joined and replaced.
  if (scanner_) {
    if (!quit_from_report_)
      return true;
    FreeScanner();
  }
  // Held by unique_ptr, so each failure return deletes it.
  std::unique_ptr<PMLanScanner> scanner(new PMLanScanner(next_interval_ms_));
  if (!scanner->Init())
    return false;
  scanner->SetQueryInfo(PMLanGatherQueryInfo(owner_domain_));
  scanner->SignalAdvMessage.connect(this, &PMLanPeerTracer::OnAdvMessage);
  // Set before the thread starts, so its first report already sees it.
  live_ = scanner.get();
  if (!scanner->Start()) {
    live_ = nullptr;
    LOG(LS_ERROR) << "Lan scanner thread did not start";
    return false;
  }
  scanner_ = std::move(scanner);
  LOG(LS_INFO) << "Start scan belongings";
  return true;
}

void PMLanPeerTracer::StopScan() {
  talk_base::Thread* current = talk_base::Thread::Current();
  if (current && current == live_.load()) {
    // A report handler: the scanner's thread is inside its socket's read event and cannot join
    // itself, so only its loop is told to end.
    current->Quit();
    quit_from_report_ = true;
    LOG(LS_INFO) << "Stop scan belongings";
    return;
  }
  if (!scanner_)
    return;
  // A scan quit from a report handler has already logged its stop.
  const bool stopped = quit_from_report_;
  FreeScanner();
  if (!stopped)
    LOG(LS_INFO) << "Stop scan belongings";
}

void PMLanPeerTracer::FreeScanner() {
  // Joined before |live_| is cleared and the scanner deleted.
  scanner_->Stop();
  live_ = nullptr;
  quit_from_report_ = false;
  scanner_.reset();
}

void PMLanPeerTracer::SetScanInterval(int interval_ms) {
  next_interval_ms_ = interval_ms;
}

void PMLanPeerTracer::OnAdvMessage(const talk_base::SocketAddress& sender, LanAdv_Message& answer) {
  RERirezaBulletinBoard* board = GetRERirezaBulletinBoard();
  const std::string own_name = board ? board->GetHostName() : std::string();
  BelongingsRecord record;
  // False means the answer is not reported, for example this device's own answer, matched against
  // |own_name|.
  if (!LanAdvRecordFill::AdvFillRecord(answer, sender, own_name, owner_domain_, record))
    return;
  SignalStatusReport(owner_domain_, BELONGINGS_SCAN_FOUND_BY_UDP, record);
}

void PMLanPeerTracer::ProbeFillRecord(const LanAdv_Message& response, BelongingsRecord& record) {
  LanAdvRecordFill::ProbeFillRecord(response, record);
}

bool PMLanPeerTracer::DirectProbe(BelongingsRecord& peer) {
  if (peer.IP.empty() || !owner_domain_)
    return false;
  size_t packet_len = 0;
  unsigned char* packet =
      LanAdvQuery::BuildProbeRequest(PMLanGatherQueryInfo(owner_domain_), &packet_len);
  // Without a packet no channel is opened.
  if (!packet)
    return false;
  PMStream* channel = owner_domain_->GetPeerAuthChannel(peer, 0);
  bool found = false;
  if (channel) {
    // The time-out is split into seconds and microseconds: 10000 ms gives 10 s and 0 µs.
    found = PMLanProbeExchange::Run(channel, packet, packet_len, kProbeTimeoutMs / 1000,
                                    (kProbeTimeoutMs % 1000) * 1000, nullptr, peer);
    // Closed and deleted whether or not the probe found the peer.
    channel->Close();
    delete channel;
  }
  std::free(packet);
  return found;
}
