// The VN2750 configuration-memory entries: their protocol lives with the extension-unit transport,
// which is not linked yet. Each answers as for a device without the service.
#include "update-tool/device-library/vnVidHidCls.h"

int vnVidHidCls_Vn2750_Read(uint8_t, uint16_t, uint8_t, uint8_t*) {
  return 0;
}
int vnVidHidCls_Vn2750_Write(uint8_t, uint16_t, uint8_t, const uint8_t*) {
  return 0;
}
