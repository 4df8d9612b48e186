// The receivers' static objects, built here in one translation unit so that their order, and so
// what a category look-up finds first, never depends on the order of linking: the pull audio
// receiver's factory, the video receiver's factory and configuration, the push audio receiver's
// factory, then the data-container receivers' (the video one after the generic video receiver in
// category 11).
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver_DataContainer.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainerConfig.h"

AudioPassiveRecFactory AudioPassiveRecFactory::g_Factory;
VSVideoReceiverFactory VSVideoReceiverFactory::g_Factory;
VSVideoReceiverConfig VSVideoReceiverConfig::g_VideoReceiverConfig;
AudioActiveRecFactory AudioActiveRecFactory::g_AudioActiveRecFactory;
VSVideoReceiver_DataContainerFactory VSVideoReceiver_DataContainerFactory::g_Factory;
VSVideoReceiver_DataContainerConfig VSVideoReceiver_DataContainerConfig::g_VideoReceiverConfig;
VSAudioReceiver_DataContainerFactory VSAudioReceiver_DataContainerFactory::g_Factory;
