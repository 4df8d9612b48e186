// Where a picture of one aspect ratio goes inside an output of another: the largest size of the
// source's shape that fits, and the blank border around it. Also the processor count the video
// readers size their work by.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSLETTERBOX_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSLETTERBOX_H_

// Any thread; pure. The largest size of the source's aspect ratio that fits into the target, each
// computed side rounded to the nearest integer in 32-bit float: first the target's width with the
// height that goes with it, else the target's height with its width. Equal sizes, or a source
// without area, give the target.
void FindSuitableResForScale(int sourceWidth,
                             int sourceHeight,
                             int targetWidth,
                             int targetHeight,
                             int* outWidth,
                             int* outHeight);

// Any thread; pure. The border that centres a picture of the fit size in the target: equal sizes
// give 0, 0; equal widths a border above and below; otherwise one left and right. Halves are
// truncated toward zero.
void GetBlankBorderSize(int fitWidth,
                        int fitHeight,
                        int targetWidth,
                        int targetHeight,
                        int* outX,
                        int* outY);

// Any thread. The processors online now.
int getNumCores();

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSLETTERBOX_H_
