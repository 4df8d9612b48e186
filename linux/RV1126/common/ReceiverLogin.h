// How the transmitter logs in to its paired receiver: the receiver's fixed login password and
// port, and the record the address handler logs in with.
#ifndef LINUX_RV1126_COMMON_RECEIVERLOGIN_H_
#define LINUX_RV1126_COMMON_RECEIVERLOGIN_H_

#include <cstdint>
#include <string>

class BelongingsRecord;

// The setting that holds the password every receiver accepts from a transmitter: posting
// {"VALUE": text} under this name replaces it (a value that is not a text reads as empty).
extern const char kReceiverLoginPasswordKey[];  // "PM_Receiver_LoginPassword"
// The setting's default (12 characters).
extern const char kReceiverLoginPassword[];
// Any thread. The setting's value now.
std::string ReceiverLoginPassword();
// The receiver's authentication port.
const uint32_t kReceiverLoginPort = 6618;
// The feature a login asks for: conference info.
const uint32_t kReceiverLoginFeature = 128;
// The receiver's protocol version assumed for a stored address: 2.1.
const uint32_t kReceiverLoginVersion = 0x20001;

// Any thread that owns |record|; takes the pairing text lock. Fills |record| for a login to the
// stored receiver: valid, sRX_IP, the port above, the feature above, present, entered by hand,
// the password setting's value and the version above. Other fields are left as they are.
void FillReceiverLoginRecord(BelongingsRecord* record);

#endif  // LINUX_RV1126_COMMON_RECEIVERLOGIN_H_
