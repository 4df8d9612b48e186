/*
 * Collects the SDK's factory and configuration globals into one start-up call: Init hands the
 * address of each, from system tick and LAN domain through stream producer, consumer and render
 * stages to desktop, camera and conference control, to Reference, which writes it into a log
 * message. Each of those globals is thereby used from code that is compiled into the program,
 * which keeps its defining object from being left out at link time as unreferenced. The platform's
 * own globals go through the same Reference by way of RERirezaRegisterPlatform.
 */
#include "linux/RERireza_SDK/RERirezaSDK.h"

#include "LanDomain/LanDomainFactory.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "PMCam/PMCamFactory.h"
#include "PMCam/PMPushCamConfiguration.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "PMDesktop/PMDesktopCopy.h"
#include "PMDesktop/PMDesktopFactory.h"
#include "PMDesktop/PMDesktopOriginal.h"
#include "PMDesktop/PMPushDesktopConfiguration.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioPacketRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver_DataContainer.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainerConfig.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedConfiguration.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtendedFactory.h"
#include "PMVideoStream/VideoStreamProducer/GenericVideoReaderFactory.h"
#include "PMVideoStream/VideoStreamProducer/StreamingGateConfiguration.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReaderFramePool.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReaderGen.h"
#include "PMVideoStream/VideoStreamProducer/VSReaderFactories.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderFramePool.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExConfiguration.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "RERireza/PMFeatureBulletinBoardConfiguration.h"
#include "RERireza/RERirezaConfiguration.h"
#include "base/logging.h"
#include "common/PMPlatformRegistration.h"
#include "common/PMSystemTick.h"
#include "session-control/ConferenceControl/DesktopPreviewServiceFactory.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PBCMultiModeConfiguration.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "session-control/MultiModeController/PBCMultiModeFactory.h"

namespace {

// Accepts any object's address and streams it into a log message at the sensitive level. Because
// the pointer is an operand of that expression, every call site's address of a global stays
// referenced in the compiled code, even when messages at that level are filtered out and nothing
// is printed.
void Reference(const void* object) {
  LOG(LS_SENSITIVE) << "test" << object;
}

}  // namespace

// Takes no arguments and has no failure path. Apart from the platform callback and the conference
// host getter, each step only takes an address and logs it, and Init always returns true, so its
// result tells a caller only that it ran.
bool RERirezaSDK::Init() {
  // System tick.
  Reference(&PosixSystemTickFactory::g_Factory);
  // LAN domain.
  Reference(&LanDomainFactory::g_LanDomainFactory);
  // Most groups below name a factory and its configuration object separately, each by its own
  // address; a factory listed without a configuration, as several are, gets nothing more here.
  Reference(&PMLanDomainConfiguration::g_LanDomainConfig);
  // Player.
  Reference(&RERirezaConfiguration::g_PlayerConfig);
  Reference(&PMFeatureBulletinBoardConfiguration::g_FeatureBulletinBoardConfigurationConfig);
  // Video stream producer.
  Reference(&VideoStreamProducerExFactory::g_VSProducerFactory);
  Reference(&VideoStreamProducerExConfiguration::g_VSPConfig);
  Reference(&VSAudioReaderPassiveFactory::g_AudioReaderFactory);
  Reference(&StreamingGateConfiguration::g_StreamingGateConfig);
  Reference(&GenVSAudioReaderFactory::g_Factory);
  Reference(&GenericVideoReaderFactory::g_Factory);
  Reference(&GenericVRConfig::g_Config);
  // Frame pool and its readers.
  Reference(&VSTransmitFramePool::Factory::g_Factory);
  Reference(&VSTransmitFramePool::Configuration::g_Config);
  Reference(&VSVideoReaderFramePool::Factory::g_Factory);
  Reference(&VSVideoReaderFramePool::Configuration::g_Config);
  Reference(&VSAudioReaderFramePool::Factory::g_Factory);
  // Video stream consumer.
  Reference(&VideoStreamConsumerExtendedFactory::g_VSConsumerFactory);
  Reference(&VideoStreamConsumerExtendedConfiguration::g_VSCConfig);
  Reference(&AudioActiveRecFactory::g_AudioActiveRecFactory);
  Reference(&VSVideoReceiverFactory::g_Factory);
  Reference(&VSVideoReceiverConfig::g_VideoReceiverConfig);
  Reference(&VSVideoReceiver_DataContainerFactory::g_Factory);
  Reference(&VSVideoReceiver_DataContainerConfig::g_VideoReceiverConfig);
  Reference(&VSAudioReceiver_DataContainerFactory::g_Factory);
  // The platform's own pieces, from the platform's registration unit.
  RERirezaRegisterPlatform(&Reference);
  // Render stages.
  Reference(&AudioRenderFactory::g_Factory);
  Reference(&VSAudioRender::Configuration::g_Config);
  Reference(&VSVideoRender::Factory::g_Factory);
  Reference(&VSVideoRender::Configuration::g_Config);
  Reference(&AudioPacketRenderFactory::g_Factory);
  Reference(&VideoPacketRenderFactory::g_VideoPacketRenderFactory);
  Reference(&VideoPacketRenderConfiguration::g_VideoPacketRenderConfig);
  // Desktop features.
  Reference(&PMDesktopFactory::g_DesktopFactory);
  Reference(&PMDesktopConfiguration::g_DesktopConfig);
  Reference(&PMPushDesktopConfiguration::g_PushDesktopConfig);
  Reference(&PMDesktopOriginal::Factory::g_Factory);
  Reference(&PMDesktopOriginal::Configuration::g_Config);
  Reference(&PMDesktopCopy::Factory::g_Factory);
  Reference(&PMDesktopCopy::Configuration::g_Config);
  // Camera features.
  Reference(&PMPushCamConfiguration::g_PushCamConfig);
  Reference(&PMCamFactory::g_CamFactory);
  // Conference control.
  Reference(&PBCConferenceServiceFactory::g_Factory);
  Reference(&PBCConferenceServiceConfiguration::g_Config);
  // The one entry that is a namespace-scope global and not a class static; it is referenced in the
  // same way.
  Reference(&g_VRTransmitAdapterConfig);
  Reference(&PMConferenceInfoFactory::g_ConferenceInfoFactory);
  Reference(&PBCMultiModeFactory::g_MultiModeFactory);
  Reference(&DesktopPreviewServiceFactory::g_DesktopPreviewService);
  // Built here, before the main loop runs, with its exchange thread and managers.
  Reference(PMConferenceHost::GetConferenceHost());
  return true;
}
