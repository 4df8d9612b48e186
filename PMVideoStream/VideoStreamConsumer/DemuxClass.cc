// The demultiplexer's life cycle and the feeding of chunks: assembly with the remainder of the
// previous chunk, the search for the PAT and the PMT, and the walk from packet start to packet
// start. The parsing of one packet is in DemuxClassParse.cc.
#include "PMVideoStream/VideoStreamConsumer/DemuxClass.h"

#include <algorithm>
#include <cstring>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/logging.h"
#include "common/FacilityManager.h"

std::atomic<PMFifo2<VideoData*>*> pendingTSPackets(nullptr);
std::atomic<PMFifo2<VideoData*>*> TSVideoBuffer(nullptr);

namespace {

const int kPacketSize = 188;
const char kFeedSig[] = "bool DemuxClass::packetBufferToAnalyzeTS(BYTE*, int)";

// A queue that readers may already hold is kept; only a missing one is made.
void MakeQueue(std::atomic<PMFifo2<VideoData*>*>* queue) {
  PMFifo2<VideoData*>* none = nullptr;
  PMFifo2<VideoData*>* made = new PMFifo2<VideoData*>();
  if (!queue->compare_exchange_strong(none, made))
    delete made;
}

void ReleaseQueued(std::atomic<PMFifo2<VideoData*>*>* queue) {
  PMFifo2<VideoData*>* q = queue->load();
  if (!q)
    return;
  while (VideoData* record = q->Pop())
    record->Release();
}

}  // namespace

DemuxClass::DemuxClass()
    : m_Remainder(kRemainderSize),
      m_RemainderLength(0),
      m_TSHeader(),
      m_AdaptationField(),
      m_PATFound(false),
      m_PMTFound(false),
      m_VideoCounts(0),
      m_VideoErrorOccursFlag(false),
      m_AudioCounts(0),
      m_AudioErrorOccursFlag(false),
      m_VideoPTS(0),
      m_VideoDTS(0),
      m_AudioPreviousTime(kAudioTimeUnset),
      m_AudioPESTime(0),
      m_PMTPID(-1),
      m_NITPID(-1),
      m_VideoPID(-1),
      m_AudioPID(-1),
      m_ExtraPID{257, -1},
      m_PESHeader(),
      m_AudioPESSize(0),
      m_VideoBuffer(kVideoBufferSize),
      m_VideoBufferLength(0),
      m_VideoBufferMax(0),
      m_VideoOverflow(0),
      m_AudioBuffer(kAudioBufferSize),
      m_AudioBufferLength(0),
      m_BulletinBoard(nullptr),
      m_Assembly(kAssemblySize),
      m_AssemblyLength(0),
      m_Synced(false),
      m_Running(true) {
  MakeQueue(&pendingTSPackets);
  MakeQueue(&TSVideoBuffer);
  MakeQueue(&TSAudioBuffer);
  m_FrameStarts.reserve(kAudioBufferSize / 4 + 1);
  AllInitial();
  m_AudioPreviousTime = kAudioTimeUnset;
  m_Running = true;
}

DemuxClass::~DemuxClass() {
  AllInitial();
}

bool DemuxClass::init() {
  m_BulletinBoard = VSBulletinBoard::FromThread();
  return true;
}

void DemuxClass::AllInitial() {
  ReleaseQueued(&pendingTSPackets);
  ReleaseQueued(&TSVideoBuffer);
  ReleaseQueued(&TSAudioBuffer);
  m_VideoCounts = 0;
  m_VideoErrorOccursFlag = false;
  m_AudioCounts = 0;
  m_AudioErrorOccursFlag = false;
  m_RemainderLength = 0;
  m_AssemblyLength = 0;
  m_Synced = false;
  m_VideoBufferLength = 0;
  m_VideoOverflow = 0;
  m_AudioBufferLength = 0;
  m_BulletinBoard = static_cast<VSBulletinBoard*>(
      FacilityManager::GetFacilityManager()->GetFacility(kVSBulletinBoardFacility));
}

bool DemuxClass::stop() {
  m_Running = false;
  return true;
}

bool DemuxClass::packetBufferToAnalyzeTS(BYTE* data, int length) {
  if (!data || length <= 0)
    return true;
  // Input larger than the assembly buffer goes through it piece by piece, so nothing is lost.
  bool result = true;
  int done = 0;
  while (done < length) {
    const int room = kAssemblySize - m_RemainderLength;
    const int piece = std::min(length - done, room);
    result = AnalyzePiece(data + done, piece);
    done += piece;
  }
  return result;
}

void DemuxClass::KeepRemainder(int from) {
  const int keep = m_AssemblyLength - from;
  // The callers keep less than a packet and a header's search.
  m_RemainderLength = std::max(0, std::min(keep, kRemainderSize));
  if (m_RemainderLength > 0)
    memmove(&m_Remainder[0], &m_Assembly[m_AssemblyLength - m_RemainderLength], m_RemainderLength);
}

bool DemuxClass::Accepted(int pos) {
  return pos + 4 <= m_AssemblyLength && checkPacketStatus(&m_Assembly[pos]);
}

bool DemuxClass::Synchronise(int* pos) {
  BYTE* a = &m_Assembly[0];
  if (!m_PATFound) {
    for (;; *pos += kPacketSize) {
      if (*pos + kPacketSize > m_AssemblyLength) {
        KeepRemainder(*pos);
        return false;
      }
      if (a[*pos] == 0x47 && a[*pos + 1] == 0x40 && a[*pos + 2] == 0x00) {
        m_PATFound = analyzeTS(a + *pos, kPacketSize) != 0;
        if (m_PATFound) {
          *pos += kPacketSize;
          break;
        }
      }
    }
  }
  if (!m_PMTFound) {
    const int want1 = 0x40 | ((m_PMTPID >> 8) & 0x1F);
    const int want2 = m_PMTPID & 0xFF;
    char text[64];
    snprintf(text, sizeof(text), "want1=0x%x,want2=0x%x\n", want1, want2);
    LOG(LS_INFO) << kFeedSig << ": " << text;
    for (;; *pos += kPacketSize) {
      if (*pos + kPacketSize > m_AssemblyLength) {
        KeepRemainder(*pos);
        return false;
      }
      if (a[*pos] == 0x47 && a[*pos + 1] == want1 && a[*pos + 2] == want2) {
        m_PMTFound = analyzeTS(a + *pos, kPacketSize) != 0;
        if (m_PMTFound) {
          *pos += kPacketSize;
          break;
        }
      }
    }
  }
  m_Synced = true;
  return true;
}

bool DemuxClass::AnalyzePiece(const BYTE* data, int length) {
  if (m_RemainderLength > 0)
    memmove(&m_Assembly[0], &m_Remainder[0], m_RemainderLength);
  m_AssemblyLength = m_RemainderLength;
  m_RemainderLength = 0;
  memcpy(&m_Assembly[m_AssemblyLength], data, length);
  m_AssemblyLength += length;

  int pos = 0;
  if (!m_Synced && !Synchronise(&pos))
    return true;

  BYTE* a = &m_Assembly[0];
  for (;;) {
    while (pos + 4 <= m_AssemblyLength && !Accepted(pos))
      ++pos;
    if (pos + 4 > m_AssemblyLength) {
      // No packet start: only the last bytes can still begin a header with the next chunk.
      KeepRemainder(pos);
      return false;
    }
    const int start = pos;
    if (start + kPacketSize >= m_AssemblyLength) {
      // The packet's end, or the next start that shows where it ends, comes with the next chunk.
      KeepRemainder(start);
      return true;
    }
    int next = start + kPacketSize;
    while (next + 4 <= m_AssemblyLength && !checkPacketStatus(a + next))
      ++next;
    if (next + 4 > m_AssemblyLength) {
      if (m_AssemblyLength - start <= kRemainderSize) {
        // The next start may lie across the chunk boundary.
        KeepRemainder(start);
        return true;
      }
      analyzeTS(a + start, kPacketSize);
      KeepRemainder(m_AssemblyLength - 3);
      return false;
    }
    analyzeTS(a + start, next - start);
    pos = next;
  }
}

int DemuxClass::checkTSRawData(BYTE* data, int length) {
  for (int i = 0; i + 2 < length; ++i) {
    if (data[i] == 0x47 && data[i + 1] == 0x40 && data[i + 2] == 0x00 && i + kPacketSize < length &&
        data[i + kPacketSize] == 0x47)
      return i;
  }
  return -1;
}
