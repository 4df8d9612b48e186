// The jobs through which a transmitter asks its receiver to start and to stop one of its
// features. The transmitter's session model issues them and a receiver runs them; both spell
// the names from here, since the peer matches them to the letter.
#ifndef RERIREZA_PMFEATUREJOBNAMES_H_
#define RERIREZA_PMFEATUREJOBNAMES_H_

const char kPMTransferJobName[] = "TQ_CMD_Transfer";         // start the feature
const char kPMStopFeatureJobName[] = "TVX_CMD_StopFeature";  // stop it

#endif  // RERIREZA_PMFEATUREJOBNAMES_H_
