// The common base of the reader stages, the first stages of a pipeline.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSREADER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSREADER_H_

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

class VSReader : public VSPipelineStage {};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSREADER_H_
