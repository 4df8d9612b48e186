// The document share, the end of a stream-mode change the peer never finished, and the
// requests to leave an exchange: procedures of the conference service's thread.
#include "RERireza/ConferenceControl/PBCConferenceService.h"

#include <map>
#include <string>

#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMStream.h"

namespace {

const char kDocumentShare[] = "PM_FEATURE_DocumentShare";

}  // namespace

// ---- Document share.

void PBCConferenceService::execStartDocumentShare(int type, PMCommandHandler* handler) {
  // Only type 0 logs as Host; every other value logs as Client. The type has no other use here.
  LOG(LS_INFO) << "Command, StartDocumentShare - Type:" << (type == 0 ? "Host" : "Client");
  PMDictionary reply;
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // There are two refusals, both answered with kPBCAlreadyRunning. The first is an instance
  // already held in this service's own Features table. The second is a non-concurrent instance
  // registered in the global FacilityManager, which the success branch below registers.
  if (Features.Contains(kDocumentShare)) {
    LOG(LS_ERROR) << "void PBCConferenceService::execStartDocumentShare(int, PMCommandHandler*)"
                  << ": "
                  << "Feature running";
    reply["ErrorCode"] = PMObj(kPBCAlreadyRunning);
  } else if (registry->GetFacility(kDocumentShare)) {
    LOG(LS_ERROR) << "Create Feature failed!! This feature won't allow concurrent instance!!";
    reply["ErrorCode"] = PMObj(kPBCAlreadyRunning);
  } else {
    RERirezaFeature* feature =
        static_cast<RERirezaFeature*>(registry->CreateFacility(kDocumentShare));
    // If CreateFacility yields no feature, the reply is kPBCNotPossible and nothing else is
    // touched.
    if (!feature) {
      LOG(LS_ERROR) << "void PBCConferenceService::execStartDocumentShare(int, PMCommandHandler*)"
                    << ": "
                    << "Feature not support";
      reply["ErrorCode"] = PMObj(kPBCNotPossible);
    } else {
      feature->SetBulletinBoard(GetBulletinBoard());
      feature->SetStreamHub(m_pStreamHub);
      feature->SetServiceProvider(kRERirezaCommandServiceName, m_CommandService);
      feature->SetServiceProvider(kRERirezaDataServiceName, m_DataService);
      // The slot is connected before the restart, so status changes raised during RunOperation
      // reach OnFeatureStatusChanged.
      feature->SignalStatusChanged.connect(static_cast<PMPlaybackController*>(this),
                                           &PMPlaybackController::OnFeatureStatusChanged);
      if (RunOperation(kPMRestartFeatureHoster, feature)) {
        reply["ErrorCode"] = PMObj(0);
        Features.Put(kDocumentShare, feature);
        // Only a feature that does not support concurrency is registered. That registration is
        // what makes the GetFacility check above refuse a later start.
        if (!feature->SupportConcurrent())
          registry->RegisterFacility(static_cast<int>(feature->GetCategory()), feature->GetName(),
                                     feature);
      } else {
        // An issuer reads "ErrorCode" without a presence test: a failed restart says so.
        reply["ErrorCode"] = PMObj(kPBCFailed);
        // The slot is disconnected before the delete, so the signal keeps no connection to the
        // destroyed feature.
        feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
        delete feature;
      }
    }
  }
  // The reply is built and carries an ErrorCode on every path. It is only dropped when there is no
  // handler.
  if (handler)
    handler->OnCommand("PM_PBC_CMD_StartDocumentShareReturn", &reply, nullptr);
}

void PBCConferenceService::execStopDocumentShare(int, PMCommandHandler* handler) {
  // Take removes the entry from Features. When nothing is running, the stop still replies 0 and
  // posts the exiting checkpoint.
  RERirezaFeature* feature = Features.Take(kDocumentShare);
  if (feature) {
    feature->Stop();
    UnregisterFacilityOf(feature);
    if (GUIDelegate) {
      PMDictionary info;
      // The GUI is told ENDED while the pointer is still valid; the feature is deleted only after
      // this call and the disconnect.
      GUIDelegate->OnFeatureStatusChanged(kDocumentShare, feature, PMCOMPONENT_STATE_ENDED, info);
    }
    feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
    delete feature;
  }
  PMDictionary reply;
  reply["ErrorCode"] = PMObj(0);
  if (handler)
    handler->OnCommand(std::string("PM_PBC_CMD_StopDocumentShare") + "Return", &reply, nullptr);
  LOG(LS_INFO) << "Player notify UI feature exiting";
  RERirezaPostCheckPoint(kRERirezaCheckPointFeatureExiting);
}

// ---- Transaction time-out and exchanges.

void PBCConferenceService::execOnTransactionTimeOut() {
  LOG(LS_ERROR) << "Transaction time out. Something wrong!!!";
  // Streams continue on every time-out, even when no transaction is left to drop.
  ContinueStreams();
  // A done may have stopped and deleted the alarm after it fired: then only the streams
  // continue.
  std::string name;
  if (!m_Transaction.Drop(&name))
    return;
  RERirezaFeature* feature = Features.Take(name);
  if (!feature)
    return;
  // The stream types are read before Stop and delete, because ReturnStreams needs them after the
  // feature is gone.
  const uint32_t types = feature->GetUsedStreamType();
  m_Channels.CloseStreams(types);
  feature->Stop();
  UnregisterFacilityOf(feature);
  if (GUIDelegate) {
    PMDictionary info;
    GUIDelegate->OnFeatureStatusChanged(name, feature, PMCOMPONENT_STATE_ENDED, info);
  }
  feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
  delete feature;
  m_Channels.ReturnStreams(types);
  LOG(LS_INFO) << "Player notify UI feature exiting";
  RERirezaPostCheckPoint(kRERirezaCheckPointFeatureExiting);
}

void PBCConferenceService::RequestDisjointExchange(uint32_t exchangeId) {
  // Post hands the exchange id to the service's own thread, so the exchange observers can call
  // this from another thread.
  Post(this, MSG_REQUEST_DISJOINT_EXCHANGE, new ExchangeIdArgs(exchangeId));
}

void PBCConferenceService::RequestDisjointDataExchange(uint32_t exchangeId) {
  Post(this, MSG_REQUEST_DISJOINT_DATA_EXCHANGE, new ExchangeIdArgs(exchangeId));
}
