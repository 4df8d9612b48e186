/*
 * Defines GetCurrentTime's not-started marker as the lowest int64_t value.
 */
#include "PMVideoStream/VideoStreamConsumer/VSMediaClock.h"

#include <limits>

const int64_t VSMediaClock::CURRENT_TIME_NOT_SET = std::numeric_limits<int64_t>::min();
