// The forwarding entries whose services live in the services code. That
// code is not linked yet: each entry answers as for a device without the service.
#include "update-tool/device-library/vnVidHidCls.h"

int vnVidHidCls_Vn2750_Read(uint8_t, uint16_t, uint8_t, uint8_t*) {
  return 0;
}
int vnVidHidCls_Vn2750_Write(uint8_t, uint16_t, uint8_t, const uint8_t*) {
  return 0;
}
HRESULT vnVidHidCls_GetFwVersion(uint8_t*, uint8_t*) {
  return E_FAIL;
}
HRESULT vnVidHidCls_GetCfgHeader(uint32_t*) {
  return E_FAIL;
}
HRESULT vnVidHidCls_GetDevString(uint32_t, int, char16_t*) {
  return E_FAIL;
}
HRESULT vnVidHidCls_SetDevString(uint32_t, int, const char16_t*) {
  return E_FAIL;
}
HRESULT vnVidHidCls_GetVidPid(uint32_t, uint16_t*, uint16_t*) {
  return E_FAIL;
}
int vnVidHidCls_SetVidPid(uint32_t, const uint16_t*, const uint16_t*) {
  return 0;
}
