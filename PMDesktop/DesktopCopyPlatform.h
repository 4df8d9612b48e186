// What a desktop copy needs of the platform it sends through: a platform desktop (facility
// category 34) that takes the shared desktop original's platform desktop before the copy builds
// its producer. Nothing in this system registers the category.
#ifndef PMDESKTOP_DESKTOPCOPYPLATFORM_H_
#define PMDESKTOP_DESKTOPCOPYPLATFORM_H_

#include "PMFeature/Desktop.h"

enum { PM_DESKTOP_COPY_PLATFORM_CATEGORY = 34 };

// Threads and ownership as Desktop; the copy deletes it through the virtual destructor.
class DesktopCopyPlatform : public Desktop {
 public:
  // Called once during the copy's build with the original's platform desktop (not owned; it
  // lives as long as the original). The copy goes on only on true.
  virtual bool AttachOriginalDesktop(Desktop* originalDesktop) = 0;
};

#endif  // PMDESKTOP_DESKTOPCOPYPLATFORM_H_
