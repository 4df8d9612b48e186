/*
 * Base of the frame readers with do-nothing defaults: no buffer list, every capture fails, frames
 * are not announced and reconfiguration does nothing, so a reader stage given only this base gets
 * no buffers and ends at its start.
 */
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"

VideoFrameReader::VideoFrameReader() {}

VideoFrameReader::~VideoFrameReader() {}

VSFrameBufferList* VideoFrameReader::GetFrameBufferList() {
  return nullptr;
}

VSFrameBufferList* VideoFrameReader::SetupBuffers(int, PMSRect) {
  return nullptr;
}

bool VideoFrameReader::CaptureFrameToPixelBuffer(unsigned char*, PMSRect, PMSRect, PMSRect) {
  return false;
}

bool VideoFrameReader::CaptureFrameToFrameBuffer(VSFrameBuffer*, PMSRect, PMSRect, PMSRect) {
  return false;
}

bool VideoFrameReader::CaptureFrameToFrameBuffer(VSFrameBuffer*) {
  return false;
}

bool VideoFrameReader::AnnouncesFrames() const {
  return false;
}

void VideoFrameReader::OnReconfigure(unsigned int, int) {}

void VideoFrameReader::Reconfigure() {}

void VideoFrameReader::Reconfigure(int) {}
