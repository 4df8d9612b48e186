// The companion of a platform desktop that owns a display's video frame reader and video frame
// render; the desktop forwards its reader and render queries to it. Implementations are made by
// facility category 18.
#ifndef PMFEATURE_DISPLAYCONTROLLER_H_
#define PMFEATURE_DISPLAYCONTROLLER_H_

#include <string>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"

class VideoFrameReader;
class VideoFrameRender;

enum { PM_DISPLAY_CONTROLLER_CATEGORY = 18 };

// Called on the thread of the desktop that owns it. Reader and render stay the controller's.
class DisplayController {
 public:
  DisplayController();
  virtual ~DisplayController();

  virtual bool Init() = 0;
  // Stops the reader and the render that are held, deleting neither. True when done.
  virtual bool Deinit() = 0;
  // The reader, or null.
  virtual VideoFrameReader* GetVideoFrameReader();
  // The one reader, whatever the type or name asked for.
  virtual VideoFrameReader* GetVideoFrameReaderWithType(int type);
  virtual VideoFrameReader* GetVideoFrameReaderWithName(std::string name);
  // The render, or null.
  virtual VideoFrameRender* GetVideoFrameRender();
  // True when the display's resolution was changed.
  virtual bool ChangeResolution() = 0;
  virtual PMSRect GetResolution(unsigned int index) = 0;

 protected:
  VideoFrameReader* m_pVideoFrameReader;  // null until the implementation sets it
  VideoFrameRender* m_pVideoFrameRender;  // null until the implementation sets it
};

#endif  // PMFEATURE_DISPLAYCONTROLLER_H_
