/*
 * Maps each protocol-8 record type constant to its own identifier as text by a linear scan over a
 * fixed 15-entry table; a type not in the table yields an empty view.
 */
#include "p8/record_types.h"

#include <array>
#include <utility>

namespace vorel {
namespace {

constexpr std::array<std::pair<std::int32_t, std::string_view>, 15> kNames{{
    {rtPoll, "rtPoll"},
    {rtHello, "rtHello"},
    {rtAccept, "rtAccept"},
    {rtPing, "rtPing"},
    {rtAccessDenied, "rtAccessDenied"},
    {rtDisconnect, "rtDisconnect"},
    {rtClose, "rtClose"},
    {rtPingReply, "rtPingReply"},
    {rtVersion, "rtVersion"},
    {rtPortStatus, "rtPortStatus"},
    {rtFirstNumber, "rtFirstNumber"},
    {rtEventMain, "rtEventMain"},
    {rtEventMainAck, "rtEventMainAck"},
    {rtEventSecond, "rtEventSecond"},
    {rtEventSecondAck, "rtEventSecondAck"},
}};

}  // namespace

std::string_view RecordTypeName(std::int32_t recordType) {
  // All fifteen values are distinct, so the first match is the only one.
  for (const auto& [type, name] : kNames)
    if (type == recordType) return name;
  return {};
}

}  // namespace vorel
