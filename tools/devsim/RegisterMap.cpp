/*
 * Holds four tables of kTableSize entries (coils, discrete inputs, input and holding registers)
 * and answers Modbus request PDUs against them. Handle dispatches on the function byte. Each
 * handler checks the data length, then quantity and range, and returns either a normal reply PDU
 * or a two-byte exception reply. Writes change the tables and describe the change in a
 * TWriteRecord for the caller. Ramps add a fixed step to single input or holding registers each
 * time AdvanceRamps runs.
 */
#include "tools/devsim/RegisterMap.h"

namespace orlimbex {

namespace {

// Quantity limits of the Modbus application protocol, chosen so a reply or request fits a frame.
constexpr uint32_t kMaxReadBits = 2000;
// 125 registers of two bytes are 250 data bytes, the same as 2000 bits packed eight to a byte.
constexpr uint32_t kMaxReadRegisters = 125;
constexpr uint32_t kMaxWriteBits = 1968;
constexpr uint32_t kMaxWriteRegisters = 123;

uint16_t Word(std::string_view data, std::size_t at) {
  // Big-endian: bytes 0x01 0x02 give 0x0102 = 258.
  return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) << 8 |
                               static_cast<uint8_t>(data[at + 1]));
}

void AppendWord(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// Exception 2 unless 1 <= quantity <= limit and the range ends inside the table.
// As a Modbus slave answers: a count outside its limits is an illegal value, a range running
// past the table an illegal address; 0 when the request fits.
uint8_t RangeFault(uint32_t start, uint32_t quantity, uint32_t limit) {
  // Worked in uint32_t, so start 65535 with quantity 2 sums to 65537 instead of wrapping past the
  // table check.
  if (quantity < 1 || quantity > limit) return kIllegalDataValue;
  if (start + quantity > TRegisterMap::kTableSize) return kIllegalDataAddress;
  return 0;
}

}  // namespace

TRegisterMap::TRegisterMap()
    : coils_(kTableSize), discrete_(kTableSize), input_(kTableSize), holding_(kTableSize) {}

// Bit tables store 1 for any nonzero value and 0 otherwise.
void TRegisterMap::Set(TTableKind kind, uint16_t address, uint16_t value) {
  switch (kind) {
    case TTableKind::Coil:
      coils_[address] = value != 0;
      break;
    case TTableKind::Discrete:
      discrete_[address] = value != 0;
      break;
    case TTableKind::Input:
      input_[address] = value;
      break;
    case TTableKind::Holding:
      holding_[address] = value;
      break;
  }
}

uint16_t TRegisterMap::Get(TTableKind kind, uint16_t address) const {
  switch (kind) {
    case TTableKind::Coil:
      return coils_[address];
    case TTableKind::Discrete:
      return discrete_[address];
    case TTableKind::Input:
      return input_[address];
    case TTableKind::Holding:
      return holding_[address];
  }
  // Reached only with a value outside the four enumerators.
  return 0;
}

bool TRegisterMap::AddRamp(const TRamp& ramp) {
  // Only register tables can ramp; a coil or discrete ramp is refused and not stored.
  if (ramp.Kind != TTableKind::Input && ramp.Kind != TTableKind::Holding) return false;
  ramps_.push_back(ramp);
  return true;
}

void TRegisterMap::AdvanceRamps() {
  for (const TRamp& ramp : ramps_) {
    std::vector<uint16_t>& table = ramp.Kind == TTableKind::Input ? input_ : holding_;
    // The cast truncates to 16 bits, so a register counting up past 65535 wraps to 0.
    table[ramp.Address] = static_cast<uint16_t>(table[ramp.Address] + ramp.Step);
  }
}

std::string TRegisterMap::ExceptionReply(uint8_t function, uint8_t code) {
  // Example: function 3, code 2 gives bytes 0x83 0x02.
  return {static_cast<char>(function | 0x80), static_cast<char>(code)};
}

std::string TRegisterMap::Handle(std::string_view request, std::optional<TWriteRecord>* write) {
  // Cleared first so a refused request never leaves a previous write in the caller's record.
  if (write != nullptr) write->reset();
  // An empty PDU has no function byte, so the exception uses function 0, giving 0x80.
  if (request.empty()) return ExceptionReply(0, kIllegalFunction);
  const auto function = static_cast<uint8_t>(request[0]);
  const std::string_view data = request.substr(1);
  switch (function) {
    case 1:
      return ReadBits(coils_, function, data);
    case 2:
      return ReadBits(discrete_, function, data);
    case 3:
      return ReadRegisters(holding_, function, data);
    case 4:
      return ReadRegisters(input_, function, data);
    case 5:
      return WriteSingleCoil(data, write);
    case 6:
      return WriteSingleRegister(data, write);
    case 15:
      return WriteMultipleCoils(data, write);
    case 16:
      return WriteMultipleRegisters(data, write);
    default:
      return ExceptionReply(function, kIllegalFunction);
  }
}

std::string TRegisterMap::ReadBits(const std::vector<uint8_t>& table, uint8_t function,
                                   std::string_view data) const {
  if (data.size() != 4) return ExceptionReply(function, kIllegalDataValue);
  const uint16_t start = Word(data, 0);
  const uint16_t quantity = Word(data, 2);
  if (const uint8_t fault = RangeFault(start, quantity, kMaxReadBits)) {
    return ExceptionReply(function, fault);
  }
  // Example: 10 bits need 2 bytes; bits 8 and 9 land in the low two bits of the second byte and
  // its unused high bits stay zero.
  const std::size_t byteCount = (quantity + 7) / 8;
  std::string reply(2 + byteCount, '\0');
  reply[0] = static_cast<char>(function);
  reply[1] = static_cast<char>(byteCount);
  // The first bit goes to the lowest bit of the first byte.
  for (uint32_t i = 0; i < quantity; ++i) {
    if (table[start + i] != 0)
      reply[2 + i / 8] = static_cast<char>(reply[2 + i / 8] | 1 << (i % 8));
  }
  return reply;
}

std::string TRegisterMap::ReadRegisters(const std::vector<uint16_t>& table, uint8_t function,
                                        std::string_view data) const {
  if (data.size() != 4) return ExceptionReply(function, kIllegalDataValue);
  const uint16_t start = Word(data, 0);
  const uint16_t quantity = Word(data, 2);
  if (const uint8_t fault = RangeFault(start, quantity, kMaxReadRegisters)) {
    return ExceptionReply(function, fault);
  }
  // quantity is at most 125 here, so the count of 250 at most fits one byte.
  std::string reply = {static_cast<char>(function), static_cast<char>(quantity * 2)};
  for (uint32_t i = 0; i < quantity; ++i)
    AppendWord(reply, table[start + i]);
  return reply;
}

std::string TRegisterMap::WriteSingleCoil(std::string_view data,
                                          std::optional<TWriteRecord>* write) {
  constexpr uint8_t kFunction = 5;
  if (data.size() != 4) return ExceptionReply(kFunction, kIllegalDataValue);
  const uint16_t address = Word(data, 0);
  const uint16_t value = Word(data, 2);
  // Only 0xFF00 (on) and 0x0000 (off) are accepted; any other value changes nothing.
  if (value != 0xFF00 && value != 0x0000) return ExceptionReply(kFunction, kIllegalDataValue);
  coils_[address] = value == 0xFF00;
  if (write != nullptr) *write = TWriteRecord{kFunction, address, {coils_[address]}};
  // A normal reply repeats the request PDU unchanged.
  return std::string(1, static_cast<char>(kFunction)) + std::string(data);
}

std::string TRegisterMap::WriteSingleRegister(std::string_view data,
                                              std::optional<TWriteRecord>* write) {
  constexpr uint8_t kFunction = 6;
  if (data.size() != 4) return ExceptionReply(kFunction, kIllegalDataValue);
  const uint16_t address = Word(data, 0);
  holding_[address] = Word(data, 2);
  if (write != nullptr) *write = TWriteRecord{kFunction, address, {holding_[address]}};
  return std::string(1, static_cast<char>(kFunction)) + std::string(data);
}

std::string TRegisterMap::WriteMultipleCoils(std::string_view data,
                                             std::optional<TWriteRecord>* write) {
  constexpr uint8_t kFunction = 15;
  // The byte-count field must equal the bytes that follow it: for 10 coils that is 2, so data is 7
  // bytes long.
  if (data.size() < 5 || static_cast<uint8_t>(data[4]) != data.size() - 5) {
    return ExceptionReply(kFunction, kIllegalDataValue);
  }
  const uint16_t start = Word(data, 0);
  const uint16_t quantity = Word(data, 2);
  if (const uint8_t fault = RangeFault(start, quantity, kMaxWriteBits)) {
    return ExceptionReply(kFunction, fault);
  }
  // Checked after the range, so the count must also match the quantity: 10 coils need (10 + 7) / 8
  // = 2 bytes.
  if (data.size() - 5 != (quantity + 7u) / 8) return ExceptionReply(kFunction, kIllegalDataValue);
  TWriteRecord record{kFunction, start, {}};
  for (uint32_t i = 0; i < quantity; ++i) {
    const uint8_t bit = static_cast<uint8_t>(data[5 + i / 8]) >> (i % 8) & 1;
    coils_[start + i] = bit;
    record.Values.push_back(bit);
  }
  if (write != nullptr) *write = std::move(record);
  // The reply repeats only the start address and quantity, not the values.
  return std::string(1, static_cast<char>(kFunction)) + std::string(data.substr(0, 4));
}

std::string TRegisterMap::WriteMultipleRegisters(std::string_view data,
                                                 std::optional<TWriteRecord>* write) {
  constexpr uint8_t kFunction = 16;
  if (data.size() < 5 || static_cast<uint8_t>(data[4]) != data.size() - 5) {
    return ExceptionReply(kFunction, kIllegalDataValue);
  }
  const uint16_t start = Word(data, 0);
  const uint16_t quantity = Word(data, 2);
  if (const uint8_t fault = RangeFault(start, quantity, kMaxWriteRegisters)) {
    return ExceptionReply(kFunction, fault);
  }
  // Each register takes two bytes: 3 registers need a count of 6 and 11 data bytes.
  if (data.size() - 5 != quantity * 2u) return ExceptionReply(kFunction, kIllegalDataValue);
  TWriteRecord record{kFunction, start, {}};
  for (uint32_t i = 0; i < quantity; ++i) {
    holding_[start + i] = Word(data, 5 + 2 * i);
    record.Values.push_back(holding_[start + i]);
  }
  if (write != nullptr) *write = std::move(record);
  return std::string(1, static_cast<char>(kFunction)) + std::string(data.substr(0, 4));
}

}  // namespace orlimbex
