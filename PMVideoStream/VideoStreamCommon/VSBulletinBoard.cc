/*
 * Defines the board's facility name, its default malloc and free pair, and the helpers that reach
 * the feature's property sheet and read numeric configuration values. The sheet is found through
 * the feature board and then the player board, and the video-property observers register on that
 * same sheet.
 */
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"

#include <cstdlib>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"

const char kVSBulletinBoardFacility[] = "VS_BulletinBoard";

void* VSDefaultAlloc(unsigned int size) {
  return malloc(size);
}

void VSDefaultFree(void* buffer) {
  free(buffer);
}

// m_PropertySheet starts null, so deleting the board before the streamer sets one is a no-op.
VSBulletinBoard::VSBulletinBoard()
    : m_FeatureBoard(nullptr),
      m_AudioClock(0),
      m_VideoClock(0),
      m_Alloc(&VSDefaultAlloc),
      m_Free(&VSDefaultFree),
      m_EncoderThreads(0),
      m_VideoWidth(0),
      m_VideoHeight(0),
      m_Reserved1(0),
      m_Reserved2(27),
      m_ScaleInfoWord(32),
      m_AudioConfig(),
      m_RenderFlag(0),
      m_Reserved3(1),
      m_MediaClock(nullptr),
      m_PropertySheet(nullptr) {}

VSBulletinBoard::~VSBulletinBoard() {
  delete m_PropertySheet;
}

VSBulletinBoard* VSBulletinBoard::FromThread() {
  // Whatever is registered under kVSBulletinBoardFacility for this thread is taken to be a board.
  return static_cast<VSBulletinBoard*>(
      FacilityManager::GetFacilityManager()->GetThreadFacility(kVSBulletinBoardFacility));
}

PMPropertySheet* VSFeatureSheet(VSBulletinBoard* board) {
  if (!board || !board->m_FeatureBoard || !board->m_FeatureBoard->PlayerBoard)
    return nullptr;
  return board->m_FeatureBoard->PlayerBoard->PropertySheet;
}

bool VSNumericProperty(PMPropertySheet* sheet, const char* name, uint32_t* value) {
  PMObj obj;
  // The null sheet is checked first, so GetProperty is never called on it; *value is written only
  // on success.
  if (!sheet || !sheet->GetProperty(name, obj) || !PMObjIsNumeric(obj))
    return false;
  *value = static_cast<unsigned int>(obj);
  return true;
}

uint32_t VSConfigUnsigned(PMDictionary& config, const char* key) {
  PMDictionary::const_iterator it = config.find(key);
  // A missing key and a stored 0 read the same, which is why VSConfigMatchesSize tests presence
  // with find first.
  return it != config.end() && PMObjIsNumeric(it->second) ? static_cast<unsigned int>(it->second)
                                                          : 0u;
}

bool VSConfigMatchesSize(PMDictionary& config, uint32_t width, uint32_t height) {
  // A key that is absent does not count against the match. For example, a config with width 1280
  // and no height matches (1280, any height).
  if (config.find(kVSConfigVideoWidth) != config.end() &&
      VSConfigUnsigned(config, kVSConfigVideoWidth) != width)
    return false;
  return config.find(kVSConfigVideoHeight) == config.end() ||
         VSConfigUnsigned(config, kVSConfigVideoHeight) == height;
}

bool VSObserveVideoProperties(VSBulletinBoard* board, PMPropertyObserver* observer, bool add) {
  static const char* const kNames[] = {kVSFeatureVideoFPS, "PM_DESKTOP_CONFIG_BlankDesktop"};
  PMPropertySheet* sheet = VSFeatureSheet(board);
  if (!sheet)
    return false;
  // One loop serves both add and remove, so the two names are always registered and removed
  // together.
  for (const char* name : kNames) {
    if (add)
      sheet->AddObserver(name, observer);
    else
      sheet->RemoveObserver(name, observer);
  }
  return true;
}
