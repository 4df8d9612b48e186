// A picture filter that a video decoder runs its output through before the render (facilities
// such as "VSC_Filter_iOS_YUV"). The system has none; this is what the consumer needs of one.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSFILTER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSFILTER_H_

class VSFilter {
 public:
  virtual ~VSFilter() = default;
  // The building thread, once after creation. The consumer keeps a filter whatever it answers.
  virtual bool Init() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSFILTER_H_
