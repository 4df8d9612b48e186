// The discovery protocol selector: the value of "PM_LanDomain_Config_AdvProtocol" (0 when the
// value is absent), read by a scanner when it starts, by a receiver for each datagram and by an
// advertiser for each answer. It picks the message generation:
//   low 16 bits equal 1   query type 3, answer type 2; only type-2 answers are taken
//   otherwise             query type 1, answer type 0; only type-0 answers are taken
//   the value exactly 1   query protocol word 2 instead of 1
//   bit 0x10000           a scanner started with it takes answers of every type
// So 0x10001 gives query type 3 with protocol word 1 and takes any answer.
//
// A plain value: any thread, never blocks.
#ifndef LANDOMAIN_LANADVPROTOCOL_H_
#define LANDOMAIN_LANADVPROTOCOL_H_

#include <cstdint>

class LanAdvProtocol {
 public:
  explicit LanAdvProtocol(int32_t value) : value_(value) {}

  // The second message generation: query type 3, answer type 2.
  bool IsSecondVariant() const { return (static_cast<uint32_t>(value_) & 0xffff) == 1; }
  uint16_t QueryType() const;
  uint32_t QueryProtocolWord() const { return value_ == 1 ? 2 : 1; }
  uint16_t AnswerType() const;
  // Asks a scanner started now to take answers of every type for the rest of its life.
  bool AcceptsAnyAnswer() const { return (static_cast<uint32_t>(value_) & 0x10000) != 0; }

  // Whether a receiver takes an answer of |type|: the answer type of this value (read when the
  // datagram arrived), or any type for a scanner that started with AcceptsAnyAnswer.
  bool TakesAnswer(uint16_t type, bool scanner_accepts_any) const {
    return scanner_accepts_any || type == AnswerType();
  }

 private:
  int32_t value_;
};

#endif  // LANDOMAIN_LANADVPROTOCOL_H_
