// The parsing of one transport-stream packet: its header and adaptation field, the PAT and the
// PMT, the PES headers, and the reassembly and delivery of the video and audio PES packets.
#include <algorithm>
#include <cstring>

#include "PMVideoStream/VideoStreamConsumer/DemuxClass.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/logging.h"

namespace {

const int kPacketSize = 188;
const char kAnalyzeSig[] = "int DemuxClass::analyzeTS(BYTE*, int)";

// The 33-bit time of ISO/IEC 13818-1 at |p| (5 bytes), in milliseconds.
uint64_t ReadTimeMs(const BYTE* p) {
  const uint64_t t =
      (static_cast<uint64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
      (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) | (p[4] >> 1);
  return t / 90;
}

// The frames of an audio PES are found by this ADTS header start: MPEG-2, no CRC, AAC LC,
// 48 kHz, two channels.
const BYTE kAdtsPattern[4] = {0xFF, 0xF9, 0x4C, 0x80};

}  // namespace

void DemuxClass::clearTSHeader() {
  memset(&m_TSHeader, 0, sizeof(m_TSHeader));
}

void DemuxClass::insertTSHeader(BYTE* p) {
  clearTSHeader();
  m_TSHeader.sync_byte = p[0];
  m_TSHeader.transport_error_indicator = p[1] >> 7;
  m_TSHeader.payload_unit_start_indicator = (p[1] >> 6) & 1;
  m_TSHeader.transport_priority = (p[1] >> 5) & 1;
  m_TSHeader.PID = ((p[1] & 0x1F) << 8) | p[2];
  m_TSHeader.transport_scrambling_control = p[3] >> 6;
  m_TSHeader.adaptation_field_control = (p[3] >> 4) & 3;
  m_TSHeader.continuity_counter = p[3] & 0x0F;
}

void DemuxClass::insertAdaptionFidle(BYTE* p) {
  m_AdaptationField.adaptation_field_length = p[0];
  m_AdaptationField.discontinuity_indicator = p[1] >> 7;
  m_AdaptationField.random_access_indicator = (p[1] >> 6) & 1;
  m_AdaptationField.elementary_stream_priority_indicator = (p[1] >> 5) & 1;
  m_AdaptationField.PCR_flag = (p[1] >> 4) & 1;
  m_AdaptationField.OPCR_flag = (p[1] >> 3) & 1;
  m_AdaptationField.splicing_point_flag = (p[1] >> 2) & 1;
  m_AdaptationField.transport_private_data_flag = (p[1] >> 1) & 1;
  m_AdaptationField.adaptation_field_extension_flag = p[1] & 1;
}

bool DemuxClass::checkPacketStatus(BYTE* p) {
  if (p[0] != 0x47)
    return false;
  insertTSHeader(p);
  const int pid = m_TSHeader.PID;
  return pid == 0 || pid == 17 || pid == m_ExtraPID[0] || pid == m_ExtraPID[1] || pid == m_PMTPID ||
         pid == m_NITPID || pid == m_VideoPID || pid == m_AudioPID;
}

int DemuxClass::insertPESHeader(BYTE* p, int available) {
  if (available < 9)
    return 9;
  m_PESHeader.packet_start_code_prefix = (p[0] << 16) | (p[1] << 8) | p[2];
  m_PESHeader.stream_id = p[3];
  m_PESHeader.PES_packet_length = (p[4] << 8) | p[5];
  m_PESHeader.marker_bits = p[6] >> 6;
  m_PESHeader.PES_scrambling_control = (p[6] >> 4) & 3;
  m_PESHeader.PES_priority = (p[6] >> 3) & 1;
  m_PESHeader.data_alignment_indicator = (p[6] >> 2) & 1;
  m_PESHeader.copyright = (p[6] >> 1) & 1;
  m_PESHeader.original_or_copy = p[6] & 1;
  m_PESHeader.PTS_DTS_flags = p[7] >> 6;
  m_PESHeader.ESCR_flag = (p[7] >> 5) & 1;
  m_PESHeader.ES_rate_flag = (p[7] >> 4) & 1;
  m_PESHeader.DSM_trick_mode_flag = (p[7] >> 3) & 1;
  m_PESHeader.additional_copy_info_flag = (p[7] >> 2) & 1;
  m_PESHeader.PES_CRC_flag = (p[7] >> 1) & 1;
  m_PESHeader.PES_extension_flag = p[7] & 1;
  m_PESHeader.PES_header_data_length = p[8];
  const int headerData = p[8];
  // A time is read only where the header says it is and the packet holds it.
  if (headerData != 0 && m_PESHeader.PTS_DTS_flags == 3 && headerData >= 10 && available >= 19) {
    m_PESHeader.PTS = ReadTimeMs(p + 9);
    m_PESHeader.DTS = ReadTimeMs(p + 14);
  } else if (headerData != 0 && m_PESHeader.PTS_DTS_flags == 2 && headerData >= 5 &&
             available >= 14) {
    m_PESHeader.PTS = ReadTimeMs(p + 9);
  }
  return 9 + headerData;
}

bool DemuxClass::analyzePATToGetPMTPID(BYTE* p, int length) {
  if (length < 1 || length > 187 || p[0] != 0)
    return false;
  // Pointer field, table id, section length and the 5 bytes up to the first program.
  if (length < 9 || p[1] != 0)
    return false;
  const int sectionLength = ((p[2] & 0x0F) << 8) | p[3];
  // The section (after its first 4 bytes) must lie inside the packet.
  if (4 + sectionLength > length || (p[6] & 1) == 0)
    return false;
  for (int offset = 9; offset <= sectionLength - 4; offset += 4) {
    const int program = (p[offset] << 8) | p[offset + 1];
    const int pid = ((p[offset + 2] & 0x1F) << 8) | p[offset + 3];
    if (program == 0)
      m_NITPID = pid;
    else
      m_PMTPID = pid;
  }
  return true;
}

bool DemuxClass::analyzePMTToGetPESPID(BYTE* p, int length) {
  if (length < 1 || length > 187 || p[0] != 0)
    return false;
  if (length < 13 || p[1] != 2)
    return false;
  const int sectionLength = ((p[2] & 0x0F) << 8) | p[3];
  const int programInfoLength = ((p[11] & 0x0F) << 8) | p[12];
  // Entries end where the CRC_32 begins, 4 bytes before the section's end.
  const int end = 4 + sectionLength - 4;
  if (4 + sectionLength > length || 13 + programInfoLength > end)
    return false;
  bool found = false;
  for (int pos = 13 + programInfoLength; pos + 5 <= end;) {
    const int type = p[pos];
    const int pid = ((p[pos + 1] & 0x1F) << 8) | p[pos + 2];
    const int esInfoLength = ((p[pos + 3] & 0x0F) << 8) | p[pos + 4];
    if (type == 0x1B) {
      m_VideoPID = pid;
      found = true;
    } else if (type == 0x0F || type == 0x11 || type == 0x80) {
      m_AudioPID = pid;
      found = true;
    }
    pos += 5 + esInfoLength;
  }
  return found;
}

bool DemuxClass::EmitRecord(const BYTE* data,
                            size_t length,
                            uint32_t timestamp,
                            bool boardFunctions,
                            bool audio) {
  VideoData* record = new VideoData();
  if (boardFunctions && m_BulletinBoard)
    record->SetMemfunctions(m_BulletinBoard->m_Alloc, m_BulletinBoard->m_Free);
  if (length > 0) {
    if (!record->AllocBuffer(static_cast<int>(length))) {
      delete record;
      return false;
    }
    memcpy(record->buffer, data, length);
  }
  record->timestamp = timestamp;
  record->wideTimestamp = timestamp;
  record->AddRef();
  if (audio)
    SignalAudioData(0, record);
  else
    SignalVideoData(0, record);
  record->Release();
  return true;
}

bool DemuxClass::DeliverVideo() {
  size_t length = m_VideoBufferLength;
  if (m_VideoOverflow > 0 || length >= static_cast<size_t>(kVideoBufferSize)) {
    LOG(LS_WARNING) << "Buffer is bigger than default size:" << length + m_VideoOverflow;
    length = 0;
  }
  return EmitRecord(m_VideoBuffer.data(), length, static_cast<uint32_t>(m_VideoPTS), false, false);
}

void DemuxClass::AppendVideo(const BYTE* payload, int length) {
  if (length <= 0)
    return;
  const size_t n = static_cast<size_t>(length);
  // A PES beyond the buffer is counted, not kept: it is delivered empty.
  if (m_VideoOverflow > 0 || m_VideoBufferLength + n > m_VideoBuffer.size()) {
    m_VideoOverflow += n;
    return;
  }
  memcpy(&m_VideoBuffer[m_VideoBufferLength], payload, n);
  m_VideoBufferLength += n;
  if (m_VideoBufferLength > m_VideoBufferMax) {
    m_VideoBufferMax = m_VideoBufferLength;
    LOG(LS_VERBOSE) << "videoBufferSize:" << m_VideoBufferMax;
  }
}

void DemuxClass::AppendAudio(const BYTE* payload, int length) {
  if (length <= 0)
    return;
  const size_t n = static_cast<size_t>(length);
  if (m_AudioBufferLength + n > m_AudioBuffer.size()) {
    // An audio PES larger than the buffer is dropped up to the next PES start.
    LOG(LS_WARNING) << kAnalyzeSig << ": "
                    << "audio PES larger than " << m_AudioBuffer.size() << " bytes dropped";
    m_AudioBufferLength = 0;
    m_AudioErrorOccursFlag = true;
    return;
  }
  memcpy(&m_AudioBuffer[m_AudioBufferLength], payload, n);
  m_AudioBufferLength += n;
  CheckAudioComplete();
}

void DemuxClass::CheckAudioComplete() {
  const size_t size = static_cast<size_t>(m_AudioPESSize);
  if (m_AudioBufferLength + 8 > size) {
    LOG(LS_WARNING) << kAnalyzeSig << ": "
                    << "audioBufferSize > audioPESSize\n";
    m_AudioBufferLength = 0;
    return;
  }
  if (m_AudioBufferLength + 8 != size)
    return;
  const BYTE* b = m_AudioBuffer.data();
  const size_t len = m_AudioBufferLength;
  m_FrameStarts.clear();
  for (size_t i = 0; i + 4 <= len;) {
    if (memcmp(b + i, kAdtsPattern, 4) == 0) {
      m_FrameStarts.push_back(i);
      i += 4;
    } else {
      ++i;
    }
  }
  // Without a header of the pattern the whole PES is one frame at the PES time.
  if (m_FrameStarts.empty())
    m_FrameStarts.push_back(0);
  const uint64_t n = m_FrameStarts.size();
  // Frames are spaced evenly back from the PES time over the span since the previous PES; the
  // first PES (and one that is not later than the previous) has no span, and its frames are one
  // AAC frame apart.
  const bool span = m_AudioPreviousTime != kAudioTimeUnset && m_AudioPESTime > m_AudioPreviousTime;
  const uint64_t step = span ? (m_AudioPESTime - m_AudioPreviousTime) / n : kAacFrameMicros;
  for (uint64_t k = 0; k < n; ++k) {
    const size_t from = m_FrameStarts[k];
    const size_t to = (k + 1 < n) ? m_FrameStarts[k + 1] : len;
    uint64_t time = m_AudioPESTime;
    if (k + 1 < n)
      time = span ? m_AudioPreviousTime + (k + 1) * step : m_AudioPESTime - (n - 1 - k) * step;
    // A record without a buffer is dropped; the other frames go on.
    EmitRecord(b + from, to - from, static_cast<uint32_t>(time), true, true);
  }
  m_AudioPreviousTime = m_AudioPESTime;
  m_AudioBufferLength = 0;
}

int DemuxClass::AnalyzeVideo(BYTE* payload, int payloadLength) {
  if (m_TSHeader.payload_unit_start_indicator) {
    if (m_VideoBufferLength > 0 && !m_VideoErrorOccursFlag) {
      if (!DeliverVideo())
        return -1;
    }
    const int header = payloadLength > 0 ? insertPESHeader(payload, payloadLength) : 9;
    m_VideoPTS = m_PESHeader.PTS;
    m_VideoDTS = m_PESHeader.DTS;
    m_VideoBufferLength = 0;
    m_VideoOverflow = 0;
    m_VideoCounts = m_TSHeader.continuity_counter;
    m_VideoErrorOccursFlag = false;
    if ((m_TSHeader.adaptation_field_control & 1) && header < payloadLength)
      AppendVideo(payload + header, payloadLength - header);
    return 1;
  }
  if (m_VideoErrorOccursFlag)
    return -1;
  m_VideoCounts = (m_VideoCounts + 1) % 16;
  if (m_VideoCounts != m_TSHeader.continuity_counter) {
    LOG(LS_WARNING) << kAnalyzeSig << ": "
                    << "Now PID:" << m_TSHeader.PID
                    << " not first  payload, cc is not equal local cc:" << m_VideoCounts
                    << " network cc:" << m_TSHeader.continuity_counter;
    m_VideoErrorOccursFlag = true;
    m_VideoBufferLength = 0;
    m_VideoOverflow = 0;
    return 2;
  }
  if (m_TSHeader.adaptation_field_control & 1)
    AppendVideo(payload, payloadLength);
  return 1;
}

int DemuxClass::AnalyzeAudio(BYTE* payload, int payloadLength) {
  if (m_TSHeader.payload_unit_start_indicator) {
    if (m_AudioBufferLength > 0) {
      if (!EmitRecord(m_AudioBuffer.data(), m_AudioBufferLength,
                      static_cast<uint32_t>(m_AudioPESTime), true, true))
        return -1;
    }
    const int header = payloadLength > 0 ? insertPESHeader(payload, payloadLength) : 9;
    m_AudioCounts = m_TSHeader.continuity_counter;
    m_AudioPESTime = m_PESHeader.PTS * 1000;
    m_AudioPESSize = m_PESHeader.PES_packet_length;
    m_AudioBufferLength = 0;
    m_AudioErrorOccursFlag = false;
    if (m_AudioPESSize == 0) {
      LOG(LS_WARNING) << kAnalyzeSig << ": "
                      << "if(audioPESSize == 0)\r\n";
      return 1;
    }
    if (header < payloadLength)
      AppendAudio(payload + header, payloadLength - header);
    return 1;
  }
  if (m_AudioErrorOccursFlag) {
    LOG(LS_VERBOSE) << kAnalyzeSig << ": "
                    << "if(audioErrorOccursFlag == true)\r\n";
    return -1;
  }
  m_AudioCounts = (m_AudioCounts + 1) % 16;
  if (m_AudioCounts != m_TSHeader.continuity_counter) {
    LOG(LS_WARNING) << kAnalyzeSig << ": "
                    << "if(audioCounts != TSHeader.continuity_counter) 2\r\n";
    m_AudioErrorOccursFlag = true;
    m_AudioBufferLength = 0;
    return 3;
  }
  AppendAudio(payload, payloadLength);
  return 1;
}

int DemuxClass::analyzeTS(BYTE* packet, int length) {
  if (!m_Running)
    return -1;
  if (length < 4 || packet[0] != 0x47)
    return 4;
  insertTSHeader(packet);
  // Nothing past the packet is read, whatever distance to the next start the caller saw.
  const int size = std::min(length, kPacketSize);
  int offset = 4;
  if ((m_TSHeader.adaptation_field_control & 2) && size <= offset) {
    // The input ends before the field's length byte: nothing follows the header.
    offset = size;
  } else if (m_TSHeader.adaptation_field_control & 2) {
    const int fieldLength = packet[4];
    if (fieldLength > 0 && 6 <= size)
      insertAdaptionFidle(packet + 4);
    offset += 1 + fieldLength;
  }
  const int pid = m_TSHeader.PID;
  const bool start = m_TSHeader.payload_unit_start_indicator != 0;
  if (start && (pid == 0 || pid == m_PMTPID)) {
    if (length != kPacketSize || offset >= kPacketSize)
      return 4;
    return pid == 0 ? analyzePATToGetPMTPID(packet + offset, kPacketSize - offset)
                    : analyzePMTToGetPESPID(packet + offset, kPacketSize - offset);
  }
  if (start && pid == m_NITPID)
    return 0;
  if (pid != m_VideoPID && pid != m_AudioPID)
    return 1;
  // A payload that would start past the packet is not taken.
  BYTE* payload = packet + std::min(offset, size);
  const int payloadLength = std::max(0, size - offset);
  return pid == m_VideoPID ? AnalyzeVideo(payload, payloadLength)
                           : AnalyzeAudio(payload, payloadLength);
}
