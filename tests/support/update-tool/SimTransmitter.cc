/*
 * Stands in for the device library's transports: the table of function pointers the library
 * dispatches through is replaced by wrappers that record every call and answer it from a simulated
 * 64 KiB register file, canned I2C, pass-through and custom answers, or optional device callbacks.
 * Custom requests are also offered to an attached LT7911D simulation. Enumeration fills the
 * library's device table with SimDevice objects owned here, and Release and CloseHidSet free them.
 * Each transport call passes through TransportScope before taking the lock, which lets tests hold
 * calls at a gate and wait for them to arrive or drain. The constructor installs the routes and
 * the destructor uninstalls them, so a transmitter must outlive every library call it serves.
 */
#include "tests/support/update-tool/SimTransmitter.h"

#include <atomic>
#include <cstring>
#include <string>

#include "tests/support/update-tool/SimLt7911d.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vnVidHidCls.h"

namespace sim {
namespace {

// The enumeration and close routes receive no device pointer, so they reach the simulator through
// this pointer. The latest constructed transmitter wins, and its destructor clears it.
std::atomic<SimTransmitter*> g_active{nullptr};

// clang-format off
#define SIM_ROUTES(X) \
  X(vidxu_Custom_CMD_Read) \
  X(vidxu_Custom_CMD_Write) \
  X(vidxu_RegRead) \
  X(vidxu_RegWrite) \
  X(vidxu_Aveo_RegRead) \
  X(vidxu_Aveo_RegWrite) \
  X(vidxu_I2cRead) \
  X(vidxu_I2cWrite) \
  X(vidxu_Aveo_I2cRead) \
  X(vidxu_Aveo_I2cWrite) \
  X(vidxu_PassThroughRead) \
  X(vidxu_PassThroughWrite) \
  X(vidxu_GetChipGen) \
  X(hidreq_Custom_CMD_Read) \
  X(hidreq_Custom_CMD_Write) \
  X(hidreg_RegRead) \
  X(hidreg_RegWrite) \
  X(hidreq_I2C_Read) \
  X(hidreq_I2C_Write) \
  X(hidreq_PassThru_Read) \
  X(hidreq_PassThru_Write) \
  X(hidreq_Data_Read) \
  X(hidreq_Data_Write) \
  X(hidreg_GetChipGen) \
  X(vendor_RegRead) \
  X(vendor_RegWrite) \
  X(vendor_I2cRead) \
  X(vendor_I2cWrite) \
  X(vendor_PassThruRead) \
  X(vendor_PassThruWrite) \
  X(bda_RegRead8) \
  X(bda_RegWrite8) \
  X(bda_RegRead16) \
  X(bda_RegWrite16) \
  X(bda_I2cRead) \
  X(bda_I2cWrite)
// clang-format on

enum RouteId {
// One list drives both the ids and the names, so k_name always indexes its own name in kNames.
// Adding a route means adding it to the list and to MakeRoutes.
#define SIM_ID(name) k_##name,
  SIM_ROUTES(SIM_ID)
#undef SIM_ID
};

const char* const kNames[] = {
#define SIM_NAME(name) #name,
    SIM_ROUTES(SIM_NAME)
#undef SIM_NAME
};

// Every device pointer the library passes back is a SimDevice that Enumerate stored in the table.
SimTransmitter* Owner(void* device) {
  return static_cast<SimDevice*>(device)->owner;
}

// Direction is taken from the route name. For example, "bda_RegWrite16" is a write, while
// "vidxu_GetChipGen" counts as a read.
bool IsRead(const char* name) {
  return strstr(name, "Read") || strstr(name, "ChipGen");
}

// The route id is a template argument, so each library slot gets its own function that knows which
// route it is recording.
template <int R>
int RecCustom(void* d, VnCustomBuffer* b) {
  return Owner(d)->Custom(R, d, b, IsRead(kNames[R]));
}
template <int R>
int RecReg(void* d, VnRegRequest* r) {
  return Owner(d)->Reg(R, d, r, IsRead(kNames[R]));
}
template <int R>
int RecI2c(void* d, VnI2cTransfer* t) {
  return Owner(d)->I2c(R, d, t, IsRead(kNames[R]));
}
template <int R>
int RecHidI2c(void* d, VnI2cTransfer* t, int mode) {
  if (mode != 0)
    return 0;  // the library's dispatch always asks for mode 0
  return Owner(d)->I2c(R, d, t, IsRead(kNames[R]));
}
template <int R>
int RecPass(void* d, VnPassThruRecord* p) {
  return Owner(d)->PassThru(R, d, p, IsRead(kNames[R]));
}
template <int R>
int RecGen(void* d, uint8_t* g) {
  return Owner(d)->ChipGen(R, d, g);
}

int EnumUvc() {
  return g_active.load()->Enumerate(kVnKindUvc);
}
int EnumHid() {
  return g_active.load()->Enumerate(kVnKindHid);
}
int EnumVendor() {
  return g_active.load()->Enumerate(kVnKindVendorVideo);
}
int EnumBda() {
  return g_active.load()->Enumerate(kVnKindBda);
}
// The vendor and product ids are ignored; this enumerates the UVC kind like EnumUvc.
int EnumByVidPid(int32_t, int32_t) {
  return g_active.load()->Enumerate(kVnKindUvc);
}
void ReleaseObject(void* d) {
  Owner(d)->Release(d);
}
void CloseHid() {
  g_active.load()->CloseHidSet();
}

// Pairs each library slot with the wrapper for its argument type. The hidreq_Data routes carry
// register requests, so they go through Reg.
DevLibRoutes MakeRoutes() {
  DevLibRoutes r;
#define SIM_SET(name, kind) r.name = Rec##kind<k_##name>;
  SIM_SET(vidxu_Custom_CMD_Read, Custom)
  SIM_SET(vidxu_Custom_CMD_Write, Custom)
  SIM_SET(vidxu_RegRead, Reg)
  SIM_SET(vidxu_RegWrite, Reg)
  SIM_SET(vidxu_Aveo_RegRead, Reg)
  SIM_SET(vidxu_Aveo_RegWrite, Reg)
  SIM_SET(vidxu_I2cRead, I2c)
  SIM_SET(vidxu_I2cWrite, I2c)
  SIM_SET(vidxu_Aveo_I2cRead, I2c)
  SIM_SET(vidxu_Aveo_I2cWrite, I2c)
  SIM_SET(vidxu_PassThroughRead, Pass)
  SIM_SET(vidxu_PassThroughWrite, Pass)
  SIM_SET(vidxu_GetChipGen, Gen)
  SIM_SET(hidreq_Custom_CMD_Read, Custom)
  SIM_SET(hidreq_Custom_CMD_Write, Custom)
  SIM_SET(hidreg_RegRead, Reg)
  SIM_SET(hidreg_RegWrite, Reg)
  SIM_SET(hidreq_I2C_Read, HidI2c)
  SIM_SET(hidreq_I2C_Write, HidI2c)
  SIM_SET(hidreq_PassThru_Read, Pass)
  SIM_SET(hidreq_PassThru_Write, Pass)
  SIM_SET(hidreq_Data_Read, Reg)
  SIM_SET(hidreq_Data_Write, Reg)
  SIM_SET(hidreg_GetChipGen, Gen)
  SIM_SET(vendor_RegRead, Reg)
  SIM_SET(vendor_RegWrite, Reg)
  SIM_SET(vendor_I2cRead, I2c)
  SIM_SET(vendor_I2cWrite, I2c)
  SIM_SET(vendor_PassThruRead, Pass)
  SIM_SET(vendor_PassThruWrite, Pass)
  SIM_SET(bda_RegRead8, Reg)
  SIM_SET(bda_RegWrite8, Reg)
  SIM_SET(bda_RegRead16, Reg)
  SIM_SET(bda_RegWrite16, Reg)
  SIM_SET(bda_I2cRead, I2c)
  SIM_SET(bda_I2cWrite, I2c)
#undef SIM_SET
  r.EnumVideoDevice = EnumUvc;
  r.EnumVideoDeviceByVidPid = EnumByVidPid;
  r.hidreq_Init = EnumHid;
  r.EnumVendorVideoDevice = EnumVendor;
  r.EnumBdaDevice = EnumBda;
  r.ReleaseDeviceObject = ReleaseObject;
  r.hid_CloseDevices = CloseHid;
  return r;
}

}  // namespace

// Counts a transport call while it runs and holds it at the gate while transfers are held.
class TransportScope {
 public:
  // Entries are counted before waiting at the gate, so WaitEntered sees calls that are being held.
  // The lock is released while waiting and when the constructor returns, which lets the caller
  // take lock_ next. The scope is destroyed after that lock_guard, so the destructor finds the
  // lock free.
  explicit TransportScope(SimTransmitter* sim) : sim_(sim) {
    std::unique_lock<std::mutex> hold(sim_->lock_);
    ++sim_->in_transport_;
    ++sim_->entered_;
    sim_->changed_.notify_all();
    sim_->changed_.wait(hold, [this] { return !sim_->hold_; });
  }
  ~TransportScope() {
    std::lock_guard<std::mutex> hold(sim_->lock_);
    --sim_->in_transport_;
    sim_->changed_.notify_all();
  }

 private:
  SimTransmitter* sim_;
};

// Clearing the hold wakes every call waiting at the gate.
void SimTransmitter::HoldTransfers(bool hold) {
  std::lock_guard<std::mutex> lock(lock_);
  hold_ = hold;
  changed_.notify_all();
}

// `entered_` counts every transport call ever made, so `n` is a running total, not a count since
// the last hold.
void SimTransmitter::WaitEntered(int n) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return entered_ >= n; });
}

int SimTransmitter::Entered() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entered_;
}

// Returns once no call is running or held at the gate.
void SimTransmitter::WaitIdle() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return in_transport_ == 0; });
}

const char* RouteName(int route) {
  return kNames[route];
}

// The routes are installed last, after the registers and the active pointer are ready for the
// first library call.
SimTransmitter::SimTransmitter() {
  memset(registers_, 0, sizeof(registers_));
  registers_[0x0000] = 0x10;  // generation 1
  registers_[0x0005] = 0x00;  // I2C status: configuration in the EEPROM
  registers_[0x0006] = 0x00;
  registers_[0x000A] = 0x30;  // chip id
  registers_[kRegVersion] = 0x12;
  custom_answer_.assign(32, 0);
  g_active.store(this);
  VnInstallRoutes(RecordingRoutes());
}

// Only the HID devices still tracked are freed here. Other objects are freed through Release.
SimTransmitter::~SimTransmitter() {
  VnInstallRoutes(DevLibRoutes());
  g_active.store(nullptr);
  for (SimDevice* d : hid_devices_)
    delete d;
}

SimTransmitter* SimTransmitter::Active() {
  return g_active.load();
}

// Built once and shared, so every transmitter installs the same table.
const DevLibRoutes& SimTransmitter::RecordingRoutes() {
  static const DevLibRoutes routes = MakeRoutes();
  return routes;
}

// The xu kind is used only when enumerating the UVC kind.
void SimTransmitter::SetDevices(uint8_t kind, int count, int32_t xu_kind) {
  std::lock_guard<std::mutex> hold(lock_);
  device_count_[kind] = count;
  device_xu_[kind] = xu_kind;
}

// Counted down in RecordLocked. For example, n = 3 fails the third recorded transfer and later
// ones pass again; 0 or less disables the fault.
void SimTransmitter::FailNthTransfer(int n) {
  std::lock_guard<std::mutex> hold(lock_);
  fail_at_ = n;
}

void SimTransmitter::Unplug(bool unplugged) {
  std::lock_guard<std::mutex> hold(lock_);
  unplugged_ = unplugged;
}

// Little-endian, at most 4 bytes, with the address wrapping at 16 bits. With the constructor's
// defaults, address 0 and length 4 give 0x10.
uint32_t SimTransmitter::Register(uint16_t address, uint8_t length) const {
  std::lock_guard<std::mutex> hold(lock_);
  uint32_t v = 0;
  for (int i = 0; i < length && i < 4; ++i)
    v |= uint32_t(registers_[uint16_t(address + i)]) << (8 * i);
  return v;
}

void SimTransmitter::SetRegister(uint16_t address, uint32_t value, uint8_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < length && i < 4; ++i)
    registers_[uint16_t(address + i)] = uint8_t(value >> (8 * i));
}

// Padded with zeros or truncated to 32 bytes, because Custom always copies 32 bytes out of it.
void SimTransmitter::SetCustomAnswer(const std::vector<uint8_t>& answer) {
  std::lock_guard<std::mutex> hold(lock_);
  custom_answer_ = answer;
  custom_answer_.resize(32);
}

void SimTransmitter::SetI2cAnswer(const std::vector<uint8_t>& answer) {
  std::lock_guard<std::mutex> hold(lock_);
  i2c_answer_ = answer;
}

std::vector<uint8_t> SimTransmitter::CustomAnswer() const {
  std::lock_guard<std::mutex> hold(lock_);
  return custom_answer_;
}

std::vector<uint8_t> SimTransmitter::I2cAnswer() const {
  std::lock_guard<std::mutex> hold(lock_);
  return i2c_answer_;
}

std::vector<Call> SimTransmitter::Calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

std::vector<std::string> SimTransmitter::Routes() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> names;
  for (const Call& c : calls_)
    names.push_back(c.route);
  return names;
}

void SimTransmitter::ClearCalls() {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.clear();
}

int SimTransmitter::Enumerations() const {
  std::lock_guard<std::mutex> hold(lock_);
  return enumerations_;
}
std::vector<int> SimTransmitter::EnumeratedKinds() const {
  std::lock_guard<std::mutex> hold(lock_);
  return enumerated_kinds_;
}
int SimTransmitter::ObjectsAlive() const {
  std::lock_guard<std::mutex> hold(lock_);
  return alive_;
}
int SimTransmitter::ObjectsReleased() const {
  std::lock_guard<std::mutex> hold(lock_);
  return released_;
}
int SimTransmitter::HidSetCloses() const {
  std::lock_guard<std::mutex> hold(lock_);
  return hid_closes_;
}

// The call is recorded before the fault checks, so failed and unplugged calls still show in Calls.
// The countdown also advances while unplugged.
bool SimTransmitter::RecordLocked(int route, const void* bytes, size_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  calls_.push_back(Call{kNames[route], std::vector<uint8_t>(b, b + size)});
  if (fail_at_ > 0 && --fail_at_ == 0)
    return false;
  return !unplugged_;
}

int SimTransmitter::Custom(int route, void*, VnCustomBuffer* buffer, bool read) {
  TransportScope scope(this);
  std::lock_guard<std::mutex> hold(lock_);
  // The request handed to the chip starts after the buffer's first byte. A missing chip returns
  // -1, which does not fail the call; only a chip that sets `ok` false does.
  if (!RecordLocked(route, buffer, sizeof(*buffer)) || LtCustomLocked(buffer->bytes + 1) == 0)
    return 0;
  // A custom device answers in place of the canned answer and is called with the lock held.
  if (custom_device_)
    return custom_device_(buffer, read);
  // For a chip query, LtCustomLocked has just replaced custom_answer_, so a read returns the
  // chip's answer. After a chip register command the previous answer is returned.
  if (read)
    memcpy(buffer->bytes + 1, custom_answer_.data(), 32);
  return 1;
}

void SimTransmitter::AttachLt7911d(SimLt7911d* chip) {
  std::lock_guard<std::mutex> hold(lock_);
  lt_ = chip;
}

SimLt7911d* SimTransmitter::Lt7911d() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lt_;
}

int SimTransmitter::LtCustom(const uint8_t* request) {
  std::lock_guard<std::mutex> hold(lock_);
  return LtCustomLocked(request);
}

int SimTransmitter::LtCustomLocked(const uint8_t* request) {
  if (!lt_)
    return -1;
  uint8_t answer[32];
  bool ok = true;
  if (lt_->Custom(request, answer, &ok))
    custom_answer_.assign(answer, answer + 32);
  return ok ? 1 : 0;
}

int SimTransmitter::Reg(int route, void*, VnRegRequest* request, bool read) {
  TransportScope scope(this);
  std::lock_guard<std::mutex> hold(lock_);
  // A length outside 1 to 4 fails after being recorded.
  if (!RecordLocked(route, request, sizeof(*request)) || request->length < 1 || request->length > 4)
    return 0;
  if (read) {
    request->value = 0;
    for (int i = 0; i < request->length; ++i)
      request->value |= uint32_t(registers_[uint16_t(request->address + i)]) << (8 * i);
  } else {
    for (int i = 0; i < request->length; ++i)
      registers_[uint16_t(request->address + i)] = uint8_t(request->value >> (8 * i));
  }
  return 1;
}

void SimTransmitter::SetPassThruDevice(PassThruDevice device) {
  std::lock_guard<std::mutex> hold(lock_);
  pass_device_ = std::move(device);
}

void SimTransmitter::SetCustomDevice(CustomDevice device) {
  std::lock_guard<std::mutex> hold(lock_);
  custom_device_ = std::move(device);
}

void SimTransmitter::SetI2cDevice(I2cDevice device) {
  std::lock_guard<std::mutex> hold(lock_);
  i2c_device_ = std::move(device);
}

int SimTransmitter::I2c(int route, void*, VnI2cTransfer* transfer, bool read) {
  TransportScope scope(this);
  std::lock_guard<std::mutex> hold(lock_);
  if (!RecordLocked(route, transfer, sizeof(*transfer)))
    return 0;
  if (i2c_device_)
    return i2c_device_(transfer, read);
  if (read) {
    // The read is capped at both read_length and the buffer size, and positions past the canned
    // answer read 0. I2C writes are recorded and otherwise discarded.
    for (int i = 0; i < transfer->read_length && i < kVnI2cBufferBytes; ++i)
      transfer->read[i] = i < int(i2c_answer_.size()) ? i2c_answer_[i] : 0;
  }
  return 1;
}

int SimTransmitter::PassThru(int route, void*, VnPassThruRecord* record, bool read) {
  TransportScope scope(this);
  std::lock_guard<std::mutex> hold(lock_);
  if (!RecordLocked(route, record, sizeof(*record)))
    return 0;
  if (pass_device_)
    return pass_device_(record, read);
  if (read) {
    // Without a device, reads return the pattern 0xC0, 0xC1, and so on, so tests can tell where
    // each byte came from.
    for (int i = 0; i < record->read_length && i < kVnI2cBufferBytes; ++i)
      record->read[i] = uint8_t(0xC0 + i);
  }
  return 1;
}

int SimTransmitter::ChipGen(int route, void*, uint8_t* generation) {
  TransportScope scope(this);
  std::lock_guard<std::mutex> hold(lock_);
  // The probe reads 4 bytes of register 0x0000 and maps the first.
  VnRegRequest request = {0x0000, 4, 0};
  // A synthetic 4-byte read of register 0 is recorded, so this probe takes part in failure
  // injection like a real register read.
  if (!RecordLocked(route, &request, sizeof(request)))
    return 0;
  *generation = vnVidHidCls_ChipGenOfRegister0(registers_[0]);
  return 1;
}

// Each call allocates fresh objects for table slots 0 up to count (capped at kVnMaxDevices),
// overwriting those slots. Only UVC entries get an xu kind and ids. HID objects are also tracked
// so that CloseHidSet can free them. The returned count is not capped.
int SimTransmitter::Enumerate(uint8_t kind) {
  std::lock_guard<std::mutex> hold(lock_);
  ++enumerations_;
  enumerated_kinds_.push_back(kind);
  int count = device_count_[kind];
  VnLibState& lib = VnLib();
  for (int i = 0; i < count && i < kVnMaxDevices; ++i) {
    auto* d = new SimDevice{this, kind, i};
    ++alive_;
    if (kind == kVnKindHid)
      hid_devices_.push_back(d);
    VnDeviceEntry& e = lib.table[i];
    std::u16string path = u"\\\\?\\sim#vid_1234&pid_abcd#" + std::u16string(1, u'0' + i);
    VnSetEntryPath(e, path.c_str());
    e.xu_kind = kind == kVnKindUvc ? device_xu_[kind] : 0;
    e.vendor_id = kind == kVnKindUvc ? 0x1234 : 0;
    e.product_id = kind == kVnKindUvc ? 0xABCD : 0;
    e.object.store(d);
  }
  if (kind == kVnKindHid)
    lib.hid.count = count;
  return count;
}

// Frees one device the library gave back and moves it from alive to released.
void SimTransmitter::Release(void* device) {
  std::lock_guard<std::mutex> hold(lock_);
  delete static_cast<SimDevice*>(device);
  --alive_;
  ++released_;
}

// Frees every tracked HID device and zeroes the library's HID count, so the next hidreq_Init
// starts from an empty set.
void SimTransmitter::CloseHidSet() {
  std::lock_guard<std::mutex> hold(lock_);
  ++hid_closes_;
  for (SimDevice* d : hid_devices_) {
    delete d;
    --alive_;
    ++released_;
  }
  hid_devices_.clear();
  VnLib().hid.count = 0;
}

}  // namespace sim
