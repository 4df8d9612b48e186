// Layout checks of the Windows build: the SDK structures whose bytes the update tool's packed
// records and buffers stand for. A mismatch stops the build rather than sending wrong bytes.
#ifdef _WIN32
#include <windows.h>
// setupapi.h and the kernel-streaming headers need the full windows.h (no WIN32_LEAN_AND_MEAN).
#include <ks.h>
#include <ntddscsi.h>
#include <setupapi.h>

#include <cstddef>

static_assert(sizeof(wchar_t) == 2, "wide characters are UTF-16 units on Windows");
static_assert(sizeof(long) == 4, "long is 32 bits on Windows");
// The SCSI pass-through header (the update drive's commands): 56 bytes with the CDB at 36.
static_assert(sizeof(SCSI_PASS_THROUGH) == 56, "SCSI_PASS_THROUGH");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 36, "SCSI_PASS_THROUGH.Cdb");
// Kernel-streaming property requests on an extension-unit node and on a property set.
static_assert(sizeof(KSPROPERTY) == 24, "KSPROPERTY");
static_assert(sizeof(KSP_NODE) == 32, "KSP_NODE");
// The fixed part of a SetupAPI interface detail record (cbSize's value on 64-bit Windows).
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8, "SP_DEVICE_INTERFACE_DETAIL_DATA_A");
#endif
