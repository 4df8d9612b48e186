/*
 * Holds the default accessors: each returns the reader or render field, both null from
 * construction until an implementation fills them.
 */
#include "PMFeature/DisplayController.h"

DisplayController::DisplayController()
    : m_pVideoFrameReader(nullptr), m_pVideoFrameRender(nullptr) {}

DisplayController::~DisplayController() {}

VideoFrameReader* DisplayController::GetVideoFrameReader() {
  return m_pVideoFrameReader;
}

// The type and the name are ignored, so every variant returns the same single reader.
VideoFrameReader* DisplayController::GetVideoFrameReaderWithType(int) {
  return m_pVideoFrameReader;
}

VideoFrameReader* DisplayController::GetVideoFrameReaderWithName(std::string) {
  return m_pVideoFrameReader;
}

VideoFrameRender* DisplayController::GetVideoFrameRender() {
  return m_pVideoFrameRender;
}
