/*
 * Default bodies of the frame-buffer interface: accessors return null or 0 and the copy and free
 * calls do nothing, so a buffer overrides only what it supports.
 */
#include "PMVideoStream/VideoStreamProducer/VSFrameBuffer.h"

VSFrameBuffer::~VSFrameBuffer() {}

unsigned char* VSFrameBuffer::GetData() {
  return nullptr;
}

int VSFrameBuffer::GetData(unsigned char**) {
  return 0;
}

void VSFrameBuffer::CopyData(unsigned char**, int) {}

void VSFrameBuffer::CopyData(unsigned char**, unsigned int*, int) {}

void VSFrameBuffer::FreeData(unsigned char*) {}

VSFramePacketData* VSFrameBuffer::GetPacketData() {
  return nullptr;
}

VSFrameBufferList::~VSFrameBufferList() {}
