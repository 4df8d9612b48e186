// The sizes the media features work out between a picture source, a display view and the
// platform's configured size. Plain arithmetic on the values given: any thread, nothing kept.
#ifndef PMFEATURE_PMMEDIAGEOMETRY_H_
#define PMFEATURE_PMMEDIAGEOMETRY_H_

#include <cstdint>

struct PMSRect;

// The size a source of (sw, sh) takes in a view of (w, h): the source when the view is larger
// both ways (no upscaling) or the source width is 0, else the view's box filled keeping the
// source's aspect, the other side truncated.
void FitSourceToView(uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, uint32_t* rw, uint32_t* rh);

// Whether (w, h) is within 50 pixels of (sw, sh) in each dimension.
bool NearSource(uint32_t sw, uint32_t sh, uint32_t w, uint32_t h);

// The end of a fit to a display view: logs "before width:" with (rw, rh), rounds both down to
// multiples of 16 when |multipleOf16|, stores the result in (*width, *height) and logs "Final
// width:" with it; both lines follow |signature| and ": ".
void FinishMatch(const char* signature,
                 uint32_t rw,
                 uint32_t rh,
                 bool multipleOf16,
                 unsigned int* width,
                 unsigned int* height);

// What the platform's "PresetResolution" answer makes of the video size (*videoWidth,
// *videoHeight) and of the size asked about (*width, *height). |answer| is the rectangle the
// platform was asked with, after the platform wrote into it: the caller fills it with zeros, or
// with the size asked about when |useTx| is false, so a platform that writes nothing leaves that.
// It is null when there was no platform to ask. A non-zero answer width becomes the video size,
// both sides truncated. With |useTx| the video size is stored in (*width, *height) and the result
// is true; otherwise the answer's size is (nothing without an answer), and the result is false.
bool MatchPresetResolution(bool useTx,
                           const PMSRect* answer,
                           uint32_t* videoWidth,
                           uint32_t* videoHeight,
                           unsigned int* width,
                           unsigned int* height);

#endif  // PMFEATURE_PMMEDIAGEOMETRY_H_
