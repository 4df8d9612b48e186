/*
 * Maps the selector's message generation to the type words that queries and answers carry at
 * offset 0.
 */
#include "LanDomain/LanAdvProtocol.h"

#include "LanDomain/LanAdv_Message.h"

uint16_t LanAdvProtocol::QueryType() const {
  return IsSecondVariant() ? LANADV_TYPE_QUERY_V2 : LANADV_TYPE_QUERY;
}

uint16_t LanAdvProtocol::AnswerType() const {
  return IsSecondVariant() ? LANADV_TYPE_ANSWER_V2 : LANADV_TYPE_ANSWER;
}
