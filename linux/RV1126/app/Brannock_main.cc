#include "linux/RV1126/app/Brannock_main.h"

#include <signal.h>
#include <string.h>

#include <memory>

#include "PMDesktop/RV1126/RV1126HDMIAudioReaderFactory.h"
#include "PMDesktop/RV1126/RV1126HDMIVideoFrameReaderFactory.h"
#include "PMVideoStream/VideoStreamProducer/VSReaderFactories.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMTestSubnets.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "linux/RV1126/app/BrannockExit.h"
#include "linux/RV1126/app/BrannockShutdown.h"
#include "linux/RV1126/app/LoggingCommandRunner.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/AppUtils.h"
#include "linux/RV1126/common/ButtonHandler.h"
#include "linux/RV1126/common/IPNLHandler.h"
#include "linux/RV1126/common/IWNLHandler.h"
#include "linux/RV1126/common/Lt7911NlHandler.h"
#include "linux/RV1126/common/PairingFiles.h"
#include "platform/rkmedia/rkmedia.h"

namespace {

// A factory is present when the registry hands it out under its name; a configuration object
// registers no keys, so its presence is its being linked in, which referring to it here makes
// sure of.
bool FactoryPresent(const char* name, FacilityFactory* factory) {
  return FacilityManager::GetFacilityManager()->GetFacilityFactory(name) == factory;
}

}  // namespace

void InitGloableVariable() {
  LOG(LS_INFO) << __func__ << " InitGloableVariable";
  struct Registration {
    const char* name;
    const void* object;
    bool present;
  };
  const Registration registrations[] = {
      {"VideoPacketVideoReaderFactory", &VideoPacketVideoReaderFactory::g_Factory,
       FactoryPresent(kVideoPacketReaderName, &VideoPacketVideoReaderFactory::g_Factory)},
      {"RV1126HDMIVideoFrameReaderFactory", &g_RV1126HDMIVFRFactory,
       FactoryPresent(kRV1126HDMIVideoFrameReaderName, &g_RV1126HDMIVFRFactory)},
      {"RV1126HDMIVFRConfiguration", &g_RV1126HDMIVFRConfig, true},
      {"RV1126HDMIAudioReaderFactory", &g_RV1126HDMIAudioReaderFactory,
       FactoryPresent(kRV1126HDMIAudioReaderName, &g_RV1126HDMIAudioReaderFactory)},
      {"RV1126HDMIAudioReaderConfig", &g_RV1126HDMIAudioReaderConfig, true},
  };
  int present = 0;
  for (const Registration& r : registrations) {
    LOG(LS_VERBOSE) << "test" << r.object;
    if (r.present)
      ++present;
    else
      LOG(LS_ERROR) << "InitGloableVariable: registration missing: " << r.name;
  }
  LOG(LS_INFO) << "InitGloableVariable: " << present << " of 5 registrations present";
}

int Brannock_main() {
  // Before any other thread exists, so that every thread inherits the blocked SIGINT and SIGTERM
  // and only the shutdown's watcher takes them.
  BrannockShutdown shutdown;

  // SIGUSR1 keeps its default disposition: nothing sends it.
  struct sigaction pipe_action;
  memset(&pipe_action, 0, sizeof(pipe_action));
  if (sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler != SIG_IGN) {
    pipe_action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &pipe_action, nullptr);
  }

  // A run of this PC's build inside network namespaces names their subnets (PM_TEST_SUBNETS):
  // every other destination off the loopback is refused.
  PMDeclareTestSubnetsFromEnvironment();

  write_string_to_file("75", "/proc/sys/net/unix/max_dgram_qlen");
  write_string_to_file("1048576", "/proc/sys/net/core/rmem_max");
  write_string_to_file("1048576", "/proc/sys/net/core/wmem_max");
  write_string_to_file("111", "/sys/class/gpio/export");

  RK_MPI_SYS_Init();
  RERirezaSDK::Init();
  ReadPairingState();

  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  talk_base::ThreadManager::SetMainThread(main);
  shutdown.Start(main);

  ScreenStreamerSettings settings;
#if !defined(PM_DEVICE_BUILD)
  // This PC runs none of the device's programs; the reboot after pairing mode ends the program
  // instead, and whoever started it starts it again, as the device would boot.
  std::unique_ptr<LoggingCommandRunner> runner(new LoggingCommandRunner());
  PMCommandRunner* previous_runner = PMCommandRunner::Install(runner.get());
  settings.buttons.after_reboot = [&shutdown](int status) {
    LOG(LS_INFO) << "Brannock: reboot requested (status " << status << "), ending";
    shutdown.RequestQuit(kBrannockExitRebootRequested);
  };
#endif

  ScreenStreamerInstance* streamer = new ScreenStreamerInstance(main, settings);
  // A login to a receiver that took the connection and never answers would hold the end up for
  // the answer's whole time-out: the quit fails it at once. The player lives until the session
  // step below, which comes only after the quit.
  shutdown.SetQuitHook([] {
    PMSystem* system = PMSystem::GetDefaultPMSystem();
    RERireza* player = system && system->Translator ? system->Translator->GetPlayer() : nullptr;
    if (player)
      player->CancelConnects();
  });
  ButtonHandler* buttons = new ButtonHandler(streamer);
  Lt7911NlHandler* bridge = new Lt7911NlHandler(streamer);
  IWNLHandler* wifi = new IWNLHandler(streamer);
  IPNLHandler* address = new IPNLHandler(streamer);
  InitGloableVariable();
  buttons->Start();
  bridge->Start();
  wifi->Start();
  address->Start();

  const int status = shutdown.RunUntilQuit();

  // The orderly end. The threads that may wait for the main thread are stopped while it goes on
  // dispatching; the controller drops its own messages from here on.
  streamer->BeginShutdown();
  shutdown.StepDispatching("button reader", [&] { buttons->Stop(); });
  shutdown.StepDispatching("address handler", [&] { address->Stop(); });
  shutdown.StepDispatching("bridge handler", [&] { bridge->Stop(); });
  shutdown.StepDispatching("Wi-Fi handler", [&] { wifi->Stop(); });
  shutdown.StepDispatching("long-press and LED threads", [&] { streamer->StopThreads(); });
  shutdown.Step("discovery", [&] { streamer->EndDiscovery(); });
  // The controller's session model ends the session (the conference service stops through the
  // player, and with it the feature, its producer, the capture pipeline and the channels), then
  // the player stack it made.
  shutdown.SetQuitHook(nullptr);
  shutdown.Step("session, session model and player stack", [&] {
    delete streamer;
    streamer = nullptr;
  });
  delete address;
  delete wifi;
  delete bridge;
  delete buttons;
#if !defined(PM_DEVICE_BUILD)
  PMCommandRunner::Install(previous_runner);
#endif
  shutdown.Finish();
  talk_base::ThreadManager::UnwrapCurrentThread();
  return status;
}
