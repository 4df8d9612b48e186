// The render stages' static objects, built here in one translation unit so that their order never
// depends on the order of linking.
#include "PMVideoStream/VideoStreamConsumer/VSAudioPacketRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"

VSAudioRender::Configuration VSAudioRender::Configuration::g_Config;
AudioRenderFactory AudioRenderFactory::g_Factory;
AudioPacketRenderFactory AudioPacketRenderFactory::g_Factory;
VSVideoRender::Configuration VSVideoRender::Configuration::g_Config;
VSVideoRender::Factory VSVideoRender::Factory::g_Factory;
VideoPacketRenderConfiguration VideoPacketRenderConfiguration::g_VideoPacketRenderConfig;
VideoPacketRenderFactory VideoPacketRenderFactory::g_VideoPacketRenderFactory;
