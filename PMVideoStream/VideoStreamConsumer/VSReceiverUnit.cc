// The receivers' static objects, built here in one translation unit so that their order, and so
// what a category look-up finds first, never depends on the order of linking: the pull audio
// receiver's factory, the video receiver's factory and configuration, then the push audio
// receiver's factory.
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"

AudioPassiveRecFactory AudioPassiveRecFactory::g_Factory;
VSVideoReceiverFactory VSVideoReceiverFactory::g_Factory;
VSVideoReceiverConfig VSVideoReceiverConfig::g_VideoReceiverConfig;
AudioActiveRecFactory AudioActiveRecFactory::g_AudioActiveRecFactory;
