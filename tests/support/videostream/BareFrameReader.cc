/*
 * Gives every override of VideoFrameReader an empty body: Init reports success, GetFrameSize
 * returns a default-made PMSRect, and the rest do nothing.
 */
#include "tests/support/videostream/BareFrameReader.h"

namespace vstest {

bool BareFrameReader::Init() {
  return true;
}

void BareFrameReader::Start() {}

void BareFrameReader::Stop() {}

void BareFrameReader::Suspend() {}

void BareFrameReader::Resume() {}

PMSRect BareFrameReader::GetFrameSize() {
  return PMSRect();
}

void BareFrameReader::Reconfigure(unsigned int, int) {}

}  // namespace vstest
