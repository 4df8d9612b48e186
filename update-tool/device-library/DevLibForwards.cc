// The forwarding entries whose services live in the configuration-memory and services code. That
// code is not linked yet: each entry answers as for a device without the service.
#include "update-tool/device-library/vnVidHidCls.h"

HRESULT vnVidHidCls_SpiCfgRead(uint8_t, uint32_t, uint8_t*) {
  return E_FAIL;
}
HRESULT vnVidHidCls_SpiRead(uint32_t, uint32_t, uint8_t*) {
  return E_FAIL;
}
HRESULT vnVidHidCls_SpiCfgWrite(uint8_t, uint32_t, const uint8_t*) {
  return E_FAIL;
}
HRESULT vnVidHidCls_SpiWrite(uint32_t, uint32_t, const uint8_t*) {
  return E_FAIL;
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
