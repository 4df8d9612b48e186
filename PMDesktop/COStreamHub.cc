/*
 * Keeps a newest-first list of (type, stream) entries and answers stream requests from it. It
 * opens nothing, and it deletes the attached streams when it is destroyed.
 */
#include "PMDesktop/COStreamHub.h"

#include "base/logging.h"

COStreamHub::COStreamHub() : PMStreamHub(nullptr), m_AttachedTypes(0) {}

COStreamHub::~COStreamHub() {
  for (Entry& entry : m_Entries)
    delete entry.stream;
}

void COStreamHub::Dispose() {}

PMStream* COStreamHub::GetStream(PMStreamTypeFlag type) {
  // An audio-config request falls back to the audio stream only while the audio-config bit is
  // absent from m_AttachedTypes.
  if (type == PMSTREAM_TYPE_AUDIO_CONFIG && !(m_AttachedTypes & PMSTREAM_TYPE_AUDIO_CONFIG))
    type = PMSTREAM_TYPE_AUDIO;
  for (Entry& entry : m_Entries) {
    if (entry.type == type) {
      LOG(LS_VERBOSE) << "virtual PMStream* COStreamHub::GetStream(PMStreamTypeFlag): "
                      << "Providing cached stream";
      return entry.stream;
    }
  }
  return nullptr;
}

void COStreamHub::ReturnConnectedStream(PMStream*) {}

void COStreamHub::CloseAll() {
  for (Entry& entry : m_Entries) {
    if (entry.stream)
      entry.stream->Close();
  }
}

bool COStreamHub::AttachStream(unsigned int type, PMStream* stream) {
  for (const Entry& entry : m_Entries) {
    if (entry.type == type && entry.stream == stream)
      return false;
  }
  m_AttachedTypes |= type;
  m_Entries.push_front(Entry{type, talk_base::SocketAddress(), stream});
  return true;
}

bool COStreamHub::DeattachStream(unsigned int type, PMStream* stream) {
  for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
    if (it->type == type && it->stream == stream) {
      m_Entries.erase(it);
      // The type's bits are cleared even if another entry of that type remains.
      m_AttachedTypes &= ~type;
      return true;
    }
  }
  return false;
}
