/*
 * Computes letterbox geometry: the largest size with the source's aspect ratio that fits the
 * target, and the border that centres it. Also reports the online processor count.
 */
#include "PMVideoStream/VideoStreamProducer/VSLetterbox.h"

#include <unistd.h>

void FindSuitableResForScale(int sourceWidth,
                             int sourceHeight,
                             int targetWidth,
                             int targetHeight,
                             int* outWidth,
                             int* outHeight) {
  *outWidth = targetWidth;
  *outHeight = targetHeight;
  if ((sourceWidth == targetWidth && sourceHeight == targetHeight) || sourceWidth <= 0 ||
      sourceHeight <= 0)
    return;
  // Example: 1920x1080 into 640x640 gives 640*1080/1920+0.5 = 360.5, so 640x360. For 1080x1920
  // into 640x480 the height is 1138, which is over 480, so the width becomes 480*1080/1920+0.5 =
  // 270.5, giving 270x480.
  const float height = static_cast<float>(targetWidth) * static_cast<float>(sourceHeight) /
                           static_cast<float>(sourceWidth) +
                       0.5f;
  *outHeight = static_cast<int>(height);
  if (*outHeight > targetHeight) {
    const float width = static_cast<float>(targetHeight) * static_cast<float>(sourceWidth) /
                            static_cast<float>(sourceHeight) +
                        0.5f;
    *outHeight = targetHeight;
    *outWidth = static_cast<int>(width);
  }
}

void GetBlankBorderSize(int fitWidth,
                        int fitHeight,
                        int targetWidth,
                        int targetHeight,
                        int* outX,
                        int* outY) {
  *outX = 0;
  *outY = 0;
  if (fitWidth == targetWidth && fitHeight == targetHeight)
    return;
  // After the fit only one side differs, so the other border stays 0. For example, 640x360 in
  // 640x640 gives y = 140.
  if (fitWidth == targetWidth)
    *outY = (targetHeight - fitHeight) / 2;
  else
    *outX = (targetWidth - fitWidth) / 2;
}

int getNumCores() {
  // A failing sysconf returns -1, which is passed on unchanged.
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}
