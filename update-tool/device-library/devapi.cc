/*
 * Front entries over the device library: each checks that a library open succeeded, then forwards
 * to the vnVidHidCls calls. Register, custom-command, chip-generation, string, I2C and VN2750
 * entries copy their arguments into a DevApiParams record and run the library call on a worker
 * thread that must end within kDevApiWaitMs. The caller copies outputs back only after the worker
 * has ended. The other entries call the library directly on the caller's thread. The I2C mode byte
 * set by the mode entries is global, and every later threaded I2C transfer sends it, whichever
 * device it addresses.
 */
#include "update-tool/device-library/devapi.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "windows/win32/Win32Seams.h"

namespace {

// Front state. Atomics: the dialog's thread opens and closes while a step's worker calls in.
std::atomic<int32_t> g_open_flag{0};
// 0x10 or 0, set only after the select register's read and write both succeeded; every threaded
// I2C transfer passes it to the library's slave-mode call.
std::atomic<uint8_t> g_i2c_mode{0};
// The device-path list: nothing fills it, so by-path entries address entry 0.
std::atomic<int32_t> g_path_count{0};

// Parameter record of a threaded entry: the worker gets its own copy and the caller copies the
// outputs back only once the worker has ended.
struct DevApiParams {
  // Each field is an input, an output, or both for the routine that uses it; fields a routine does
  // not touch keep these defaults.
  uint32_t index = 0;
  uint16_t address = 0;
  uint8_t length = 0;
  uint32_t value = 0;
  uint8_t slave = 0;
  uint8_t mode = 0;
  // For a write, `read_length` and `read` carry the second part of the transfer, not an answer.
  uint8_t write_length = 0;
  uint8_t write[kVnI2cBufferBytes] = {};
  uint8_t read_length = 0;
  uint8_t read[kVnI2cBufferBytes] = {};
  uint8_t generation = 0;
  VnCustomBuffer custom = {};
  int type = 0;
  char16_t text[kVnOutPathChars] = {};
  uint8_t data[256] = {};  // the VN2750 configuration bytes
  // The outcome slot: RunThreaded overwrites it with the worker's exit code, that is the routine's
  // return value.
  int32_t result = 1;
};

// A routine's return value becomes its thread's exit code.
typedef DWORD (*Routine)(DevApiParams& p);

struct Job {
  DevApiParams params;
  Routine routine;
};

// The holder frees the heap copy of the reference when this returns; the local `job` keeps the Job
// alive while the routine runs, even after the caller has stopped waiting.
unsigned ThreadMain(void* arg) {
  std::unique_ptr<std::shared_ptr<Job>> holder(static_cast<std::shared_ptr<Job>*>(arg));
  std::shared_ptr<Job> job = *holder;
  return job->routine(job->params);
}

// Runs `routine` on a fresh worker with a copy of `p`; true with `p` updated and its result
// slot set to the exit code once the worker ended within kDevApiWaitMs.
bool RunThreaded(DevApiParams& p, Routine routine) {
  const w32::ThreadCalls& threads = w32::ThreadSeam().Current();
  // The Job holds its own copy of `p`, so the worker never writes into the caller's record.
  auto job = std::make_shared<Job>(Job{p, routine});
  auto* holder = new std::shared_ptr<Job>(job);
  HANDLE thread = threads.Start(ThreadMain, holder);
  if (!thread) {
    // The thread never ran, so the reference meant for it is freed here.
    delete holder;
    return false;
  }
  DWORD code = 0;
  // A worker counts as ended only when the wait saw it finish and its exit code could be read.
  bool ended =
      threads.Wait(thread, kDevApiWaitMs) == WAIT_OBJECT_0 && threads.ExitCode(thread, &code);
  threads.Close(thread);
  if (!ended)
    return false;  // the worker keeps `job` alive until it ends
  // Safe to read without a lock: the worker has ended, so it no longer writes `job->params`.
  p = job->params;
  p.result = static_cast<int32_t>(code);
  return true;
}

HRESULT Threaded(DevApiParams& p, Routine routine) {
  // A time-out or failed start is E_FAIL; otherwise the routine's return value, read as an
  // HRESULT.
  return RunThreaded(p, routine) ? p.result : E_FAIL;
}

bool IsOpen() {
  return g_open_flag.load() != 0;
}

DWORD RegReadRoutine(DevApiParams& p) {
  return vnVidHidCls_RegRead(p.index, p.address, p.length, &p.value);
}
DWORD RegWriteRoutine(DevApiParams& p) {
  return vnVidHidCls_RegWrite(p.index, p.address, p.length, &p.value);
}
DWORD CustomReadRoutine(DevApiParams& p) {
  return vnVidHidCls_Custom_CMD_Read(p.index, &p.custom);
}
DWORD CustomWriteRoutine(DevApiParams& p) {
  return vnVidHidCls_Custom_CMD_Write(p.index, &p.custom);
}
DWORD ChipGenRoutine(DevApiParams& p) {
  return vnVidHidCls_GetDevChipGen(p.index, &p.generation);
}
DWORD I2cReadRoutine(DevApiParams& p) {
  vnVidHidCls_I2C_SetSlaveMode(p.slave, p.mode);
  return vnVidHidCls_I2C_Read(p.index, p.slave, p.write_length, p.write, p.read_length, p.read);
}
DWORD I2cWriteRoutine(DevApiParams& p) {
  vnVidHidCls_I2C_SetSlaveMode(p.slave, p.mode);
  return vnVidHidCls_I2C_Write(p.index, p.slave, p.write_length, p.write, p.read_length, p.read);
}

DWORD GetDevStringRoutine(DevApiParams& p) {
  return vnVidHidCls_GetDevString(p.index, p.type, p.text) == S_OK ? 1 : 0;
}
DWORD SetDevStringRoutine(DevApiParams& p) {
  return vnVidHidCls_SetDevString(p.index, p.type, p.text) == S_OK ? 1 : 0;
}
DWORD Vn2750ReadRoutine(DevApiParams& p) {
  return vnVidHidCls_Vn2750_Read(static_cast<uint8_t>(p.index), p.address, p.length, p.data);
}
DWORD Vn2750WriteRoutine(DevApiParams& p) {
  return vnVidHidCls_Vn2750_Write(static_cast<uint8_t>(p.index), p.address, p.length, p.data);
}

HRESULT RegRead(uint32_t index, uint16_t address, uint8_t length, uint32_t* value) {
  if (!IsOpen() || !value)
    return E_FAIL;
  DevApiParams p;
  p.index = index;
  p.address = address;
  p.length = length;
  HRESULT r = Threaded(p, RegReadRoutine);
  // The output is touched only on S_OK, so a time-out leaves `*value` as it was.
  if (r == S_OK)
    *value = p.value;
  return r;
}

HRESULT RegWrite(uint32_t index, uint16_t address, uint8_t length, const uint32_t* value) {
  if (!IsOpen() || !value)
    return E_FAIL;
  DevApiParams p;
  p.index = index;
  p.address = address;
  p.length = length;
  p.value = *value;
  return Threaded(p, RegWriteRoutine);
}

HRESULT I2c(bool read,
            uint32_t index,
            uint8_t slave,
            uint8_t write_length,
            const uint8_t* write,
            uint8_t second_length,
            const uint8_t* second,
            uint8_t* out) {
  if (!IsOpen())
    return E_FAIL;
  // The length checks keep both copies inside the record's buffers. The second buffer checked is
  // `out` for a read and `second` for a write.
  if (write_length > kVnI2cBufferBytes || second_length > kVnI2cBufferBytes ||
      (write_length && !write) || (second_length && !(read ? out : second)))
    return E_FAIL;
  DevApiParams p;
  p.index = index;
  p.slave = slave;
  // The mode byte is read now, so a later mode change does not affect a transfer that is already
  // queued.
  p.mode = g_i2c_mode.load();
  p.write_length = write_length;
  if (write_length)
    memcpy(p.write, write, write_length);
  p.read_length = second_length;
  if (!read && second_length)
    memcpy(p.read, second, second_length);
  HRESULT r = Threaded(p, read ? I2cReadRoutine : I2cWriteRoutine);
  // `out` gets an answer only on S_OK, and only when a read length was given.
  if (read && r == S_OK && second_length)
    memcpy(out, p.read, second_length);
  return r;
}

void SetI2cModeOn(uint32_t index, int select, int mode) {
  uint32_t value = 0;
  if (RegRead(index, kVnRegI2cSelect, 1, &value) != S_OK)
    return;
  // Bit 2 of the select register: select 1 clears it, any other value sets it. For example 0x07
  // becomes 0x03 when select is 1 and stays 0x07 otherwise.
  value = select == 1 ? (value & ~4u) : (value | 4u);
  if (RegWrite(index, kVnRegI2cSelect, 1, &value) != S_OK)
    return;
  // Reached only after both register steps succeeded; the stored byte is global, not per device.
  g_i2c_mode.store(mode ? 0x10 : 0);
}

// Entry 0 of the device-path list, the only one the by-path entries can find.
uint32_t IndexOfPath(const char16_t*) {
  // The path is ignored.
  return 0;
}

// The header's byte 1 names the EEPROM page the addressed area follows.
bool EepromAddress(uint8_t offset, uint8_t address[2]) {
  // The header is read from slave 0xA0 at two-byte address 0, 0.
  const uint8_t zero[2] = {0, 0};
  uint8_t header[4] = {};
  if (vnVidHidCls_I2C_Read_Dev0(0xA0, 2, zero, 4, header) != S_OK)
    return false;
  // For example, header[1] = 2 and offset 0x10 give 512 + 84 + 16 = 612 = 0x264, sent as 0x64 then
  // 0x02, low byte first.
  uint32_t at = header[1] * 256u + 0x54 + offset;
  address[0] = static_cast<uint8_t>(at);
  address[1] = static_cast<uint8_t>(at >> 8);
  return true;
}

}  // namespace

uint8_t devapi_I2cModeByte() {
  return g_i2c_mode.load();
}

int devapi_Open() {
  // Every attempt overwrites the open flag, so after a failed UVC open the flag holds the HID
  // attempt's result.
  if (devapi_OpenKind(kVnKindUvc))
    return 1;
  return devapi_OpenKind(kVnKindHid);
}

int devapi_OpenKind(uint8_t kind) {
  int r = vnVidHidCls_Init_Ex(kind);
  g_open_flag.store(r);
  return r;
}

void devapi_Close() {
  if (!IsOpen())
    return;
  // The library is closed only when an open succeeded; the path count and the flag are cleared
  // afterwards.
  vnVidHidCls_Close();
  g_path_count.store(0);
  g_open_flag.store(0);
}

int32_t devapi_GetCount() {
  // A device type of none means no device can be counted, even when the open succeeded.
  if (!IsOpen() || vnVidHidCls_GetDevType() == kVnKindNone)
    return 0;
  return vnVidHidCls_GetDevCount();
}

HRESULT devapi_Custom_CMD_Read(uint32_t index, uint8_t command, uint32_t length, uint8_t* buffer) {
  if (!IsOpen() || !buffer)
    return E_FAIL;
  DevApiParams p;
  p.index = index;
  p.custom.bytes[0] = command;
  // The command goes in byte 0, followed by at most 32 bytes of `buffer`; a longer `length` is cut
  // to 32.
  memcpy(p.custom.bytes + 1, buffer, length < 32 ? length : 32);
  HRESULT r = Threaded(p, CustomReadRoutine);
  // kVnCustomCommandBytes are copied back whatever `length` was, so `buffer` must hold at least
  // that many bytes.
  if (r == S_OK)
    memcpy(buffer, p.custom.bytes + 1, kVnCustomCommandBytes);
  return r;
}

HRESULT devapi_Custom_CMD_Write(uint32_t index,
                                uint8_t command,
                                uint32_t length,
                                const uint8_t* buffer) {
  if (!IsOpen() || !buffer)
    return E_FAIL;
  DevApiParams p;
  p.index = index;
  p.custom.bytes[0] = command;
  memcpy(p.custom.bytes + 1, buffer, length < 32 ? length : 32);
  return Threaded(p, CustomWriteRoutine);
}

HRESULT devapi_RegRead(uint32_t index, uint16_t address, uint8_t length, uint32_t* value) {
  return RegRead(index, address, length, value);
}

HRESULT devapi_RegWrite(uint32_t index, uint16_t address, uint8_t length, const uint32_t* value) {
  return RegWrite(index, address, length, value);
}

int devapi_GetDevChipGen(uint32_t index, uint8_t* generation) {
  if (!IsOpen() || !generation)
    return 0;
  DevApiParams p;
  p.index = index;
  if (!RunThreaded(p, ChipGenRoutine))
    return 0;
  *generation = p.generation;
  // Returned even when the library call failed. In that case `*generation` gets whatever the
  // routine left there, which is 0 unless the library wrote it.
  return p.result;  // the library's own result: a missing device or a time-out is 0
}

HRESULT devapi_GetFwVersion(uint8_t* major, uint8_t* minor) {
  // These direct forms run on the caller's thread and have no time limit.
  return IsOpen() ? vnVidHidCls_GetFwVersion(major, minor) : E_FAIL;
}
HRESULT devapi_GetCfgHeader(uint32_t* header) {
  return IsOpen() ? vnVidHidCls_GetCfgHeader(header) : E_FAIL;
}
HRESULT devapi_GetDevString_Dev0(int type, char16_t text[kVnOutPathChars]) {
  return IsOpen() ? vnVidHidCls_GetDevString(0, type, text) : E_FAIL;
}
int devapi_GetDevString(uint32_t index, int type, char16_t text[kVnOutPathChars]) {
  if (!IsOpen() || !text)
    return 0;
  DevApiParams p;
  p.index = index;
  p.type = type;
  if (!RunThreaded(p, GetDevStringRoutine))
    return 0;
  // The routine maps S_OK to 1. The whole fixed-size buffer is copied, and only on success.
  if (p.result == 1)
    memcpy(text, p.text, sizeof(p.text));
  return p.result;
}
HRESULT devapi_GetVidPid_Dev0(uint16_t* vendor_id, uint16_t* product_id) {
  return IsOpen() ? vnVidHidCls_GetVidPid(0, vendor_id, product_id) : E_FAIL;
}
HRESULT devapi_GetVidPid(uint32_t index, uint16_t* vendor_id, uint16_t* product_id) {
  return IsOpen() ? vnVidHidCls_GetVidPid(index, vendor_id, product_id) : E_FAIL;
}
HRESULT devapi_SetDevString_Dev0(int type, const char16_t* text) {
  return IsOpen() ? vnVidHidCls_SetDevString(0, type, text) : E_FAIL;
}
int devapi_SetDevString(uint32_t index, int type, const char16_t* text) {
  if (!IsOpen() || !text)
    return 0;
  DevApiParams p;
  p.index = index;
  p.type = type;
  // At most kVnOutPathChars - 1 characters are copied. The zeroed record ends the string, so a
  // longer text is cut short and still terminated.
  for (int i = 0; i < kVnOutPathChars - 1 && text[i]; ++i)
    p.text[i] = text[i];
  return RunThreaded(p, SetDevStringRoutine) ? p.result : 0;
}
int devapi_SetVidPid_Dev0(const uint16_t* vendor_id, const uint16_t* product_id) {
  // Direct call on the caller's thread; 0 when no open has succeeded.
  return IsOpen() ? vnVidHidCls_SetVidPid(0, vendor_id, product_id) : 0;
}

HRESULT devapi_I2C_Read_Dev0(uint8_t slave,
                             uint8_t write_length,
                             const uint8_t* write,
                             uint8_t read_length,
                             uint8_t* read) {
  // The Dev0, indexed and by-path forms differ only in the index they pass. By-path always
  // resolves to entry 0.
  return I2c(true, 0, slave, write_length, write, read_length, nullptr, read);
}
HRESULT devapi_I2C_Read(uint32_t index,
                        uint8_t slave,
                        uint8_t write_length,
                        const uint8_t* write,
                        uint8_t read_length,
                        uint8_t* read) {
  return I2c(true, index, slave, write_length, write, read_length, nullptr, read);
}
HRESULT devapi_I2C_ReadByPath(const char16_t* path,
                              uint8_t slave,
                              uint8_t write_length,
                              const uint8_t* write,
                              uint8_t read_length,
                              uint8_t* read) {
  return I2c(true, IndexOfPath(path), slave, write_length, write, read_length, nullptr, read);
}
HRESULT devapi_I2C_Write_Dev0(uint8_t slave,
                              uint8_t write_length,
                              const uint8_t* write,
                              uint8_t second_length,
                              const uint8_t* second) {
  return I2c(false, 0, slave, write_length, write, second_length, second, nullptr);
}
HRESULT devapi_I2C_Write(uint32_t index,
                         uint8_t slave,
                         uint8_t write_length,
                         const uint8_t* write,
                         uint8_t second_length,
                         const uint8_t* second) {
  return I2c(false, index, slave, write_length, write, second_length, second, nullptr);
}
HRESULT devapi_I2C_WriteByPath(const char16_t* path,
                               uint8_t slave,
                               uint8_t write_length,
                               const uint8_t* write,
                               uint8_t second_length,
                               const uint8_t* second) {
  return I2c(false, IndexOfPath(path), slave, write_length, write, second_length, second, nullptr);
}

HRESULT devapi_RegRead_Dev0(uint16_t address, uint8_t length, uint32_t* value) {
  return RegRead(0, address, length, value);
}
HRESULT devapi_RegReadByPath(const char16_t* path,
                             uint16_t address,
                             uint8_t length,
                             uint32_t* value) {
  return RegRead(IndexOfPath(path), address, length, value);
}
HRESULT devapi_RegWrite_Dev0(uint16_t address, uint8_t length, const uint32_t* value) {
  return RegWrite(0, address, length, value);
}
HRESULT devapi_RegWriteByPath(const char16_t* path,
                              uint16_t address,
                              uint8_t length,
                              const uint32_t* value) {
  return RegWrite(IndexOfPath(path), address, length, value);
}

void devapi_SetI2cMode_Dev0(int select, int mode) {
  // The Dev0 and by-path forms do not check the chip generation; the indexed form does.
  if (IsOpen())
    SetI2cModeOn(0, select, mode);
}

void devapi_SetI2cMode(uint32_t index, int select, int mode) {
  uint8_t generation = 0;
  // Only a device whose generation reads as kVnGen1 gets the register change and the mode byte; a
  // failed or timed-out generation read leaves both unchanged.
  if (IsOpen() && devapi_GetDevChipGen(index, &generation) && generation == kVnGen1)
    SetI2cModeOn(index, select, mode);
}

void devapi_SetI2cModeByPath(const char16_t* path, int select, int mode) {
  if (IsOpen())
    SetI2cModeOn(IndexOfPath(path), select, mode);
}

int devapi_OpenByVidPid(int32_t vendor_id, int32_t product_id) {
  if (IsOpen())
    vnVidHidCls_Close();
  int r = vnVidHidCls_OpenByVidPid(vendor_id, product_id);
  g_open_flag.store(r);
  return r;
}

int devapi_HasSpiConfig() {
  uint32_t status = 0;
  // Bit 7 of the status register of entry 0; a failed register read counts as no SPI
  // configuration.
  return IsOpen() && vnVidHidCls_RegRead_Dev0(kVnRegI2cStatus, 1, &status) == S_OK &&
                 (status & 0x80)
             ? 1
             : 0;
}

HRESULT devapi_Eeprom_Read(uint8_t offset, uint8_t length, uint8_t* bytes) {
  uint8_t address[2];
  // The header read that places the area runs first, so each EEPROM access costs two I2C transfers
  // on the caller's thread.
  if (!IsOpen() || length > kVnI2cBufferBytes || !EepromAddress(offset, address))
    return E_FAIL;
  return vnVidHidCls_I2C_Read_Dev0(0xA0, 2, address, length, bytes);
}

HRESULT devapi_Eeprom_Write(uint8_t offset, uint8_t length, const uint8_t* bytes) {
  uint8_t address[2];
  if (!IsOpen() || length > kVnI2cBufferBytes || !EepromAddress(offset, address))
    return E_FAIL;
  return vnVidHidCls_I2C_Write_Dev0(0xA0, 2, address, length, bytes);
}

HRESULT devapi_SpiCfgRead(uint8_t offset, uint32_t length, uint8_t* bytes) {
  return IsOpen() ? vnVidHidCls_SpiCfgRead(offset, length, bytes) : E_FAIL;
}
HRESULT devapi_SpiRead(uint32_t offset, uint32_t length, uint8_t* bytes) {
  return IsOpen() ? vnVidHidCls_SpiRead(offset, length, bytes) : E_FAIL;
}
HRESULT devapi_SpiCfgWrite(uint8_t offset, uint32_t length, const uint8_t* bytes) {
  return IsOpen() ? vnVidHidCls_SpiCfgWrite(offset, length, bytes) : E_FAIL;
}
HRESULT devapi_SpiWrite(uint32_t offset, uint32_t length, const uint8_t* bytes) {
  return IsOpen() ? vnVidHidCls_SpiWrite(offset, length, bytes) : E_FAIL;
}
int devapi_Vn2750_Read(uint8_t index, uint16_t address, uint8_t length, uint8_t* bytes) {
  if (!IsOpen())
    return E_FAIL;
  if (length && !bytes)
    return 0;
  DevApiParams p;
  p.index = index;
  p.address = address;
  p.length = length;
  // The 256-byte data field holds any 8-bit length. A time-out returns 0, and the bytes are copied
  // back only on result 1.
  if (!RunThreaded(p, Vn2750ReadRoutine))
    return 0;
  if (p.result == 1 && length)
    memcpy(bytes, p.data, length);
  return p.result;
}
int devapi_Vn2750_Write(uint8_t index, uint16_t address, uint8_t length, const uint8_t* bytes) {
  if (!IsOpen())
    return E_FAIL;
  if (length && !bytes)
    return 0;
  DevApiParams p;
  p.index = index;
  p.address = address;
  p.length = length;
  // When `length` is 0, no bytes are copied and the routine receives the zeroed buffer.
  if (length)
    memcpy(p.data, bytes, length);
  return RunThreaded(p, Vn2750WriteRoutine) ? p.result : 0;
}
