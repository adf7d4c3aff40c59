// One field device's data: coils, discrete inputs, input registers and holding registers, 65536
// of each, and the Modbus request handling over them. Pure: request bytes in, reply bytes out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlimbex {

enum class TTableKind { Coil, Discrete, Input, Holding };

// Modbus exception codes devsim answers with.
enum : uint8_t {
  kIllegalFunction = 1,
  kIllegalDataAddress = 2,
  kIllegalDataValue = 3,
};

// A register that moves by itself: each period adds Step to it, modulo 65536 (so a step of
// 65535 counts down by one).
struct TRamp {
  TTableKind Kind = TTableKind::Holding;  // Input or Holding
  uint16_t Address = 0;
  uint16_t Step = 0;
};

// A write the map accepted, for --dump: one value per coil or register written.
struct TWriteRecord {
  uint8_t Function = 0;
  uint16_t Address = 0;
  std::vector<uint16_t> Values;
};

class TRegisterMap {
 public:
  static constexpr std::size_t kTableSize = 65536;

  TRegisterMap();

  // Bits hold 0 or 1; any other value sets a bit to 1.
  void Set(TTableKind kind, uint16_t address, uint16_t value);
  uint16_t Get(TTableKind kind, uint16_t address) const;

  // Registers only: a ramp on a coil or a discrete input is refused (false).
  bool AddRamp(const TRamp& ramp);
  bool HasRamps() const { return !ramps_.empty(); }
  // One period of every ramp, in the order they were added.
  void AdvanceRamps();

  // Answers a request PDU (function byte and data) with the reply PDU: the data for a read,
  // the echo for a write, or function + 0x80 and an exception code. `write` is filled when the
  // request changed the map.
  std::string Handle(std::string_view request, std::optional<TWriteRecord>* write = nullptr);

  static std::string ExceptionReply(uint8_t function, uint8_t code);

 private:
  std::string ReadBits(const std::vector<uint8_t>& table, uint8_t function,
                       std::string_view data) const;
  std::string ReadRegisters(const std::vector<uint16_t>& table, uint8_t function,
                            std::string_view data) const;
  std::string WriteSingleCoil(std::string_view data, std::optional<TWriteRecord>* write);
  std::string WriteSingleRegister(std::string_view data, std::optional<TWriteRecord>* write);
  std::string WriteMultipleCoils(std::string_view data, std::optional<TWriteRecord>* write);
  std::string WriteMultipleRegisters(std::string_view data, std::optional<TWriteRecord>* write);

  std::vector<uint8_t> coils_;
  std::vector<uint8_t> discrete_;
  std::vector<uint16_t> input_;
  std::vector<uint16_t> holding_;
  std::vector<TRamp> ramps_;
};

}  // namespace orlimbex
