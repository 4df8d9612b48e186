/*
 * Gives the audio output's facility name its one definition; AudioRender itself is abstract.
 */
#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"

const char kAudioRenderRv1126Name[] = "Audio_Render_Rv1126";
