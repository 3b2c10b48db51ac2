/*
 * Maps a landmark number to the named rotation of a hand through one table of member pointers,
 * which Set and Get share so that both agree on the numbering.
 */
#include "solvers/data_groups.h"

#include "platform/base/log.h"

namespace SDKVelto {
namespace {
using Field = Quaternion DataGroups::HandData::*;
// The order is the mapping: entry i must be the field of landmark i, and the size must match the
// 0..20 checks below.
constexpr std::array<Field, 21> kHandFields = {
    &DataGroups::HandData::Wrist,           &DataGroups::HandData::ThumbCMC,
    &DataGroups::HandData::ThumbMCP,        &DataGroups::HandData::ThumbIP,
    &DataGroups::HandData::ThumbTIP,        &DataGroups::HandData::IndexFingerMCP,
    &DataGroups::HandData::IndexFingerPIP,  &DataGroups::HandData::IndexFingerDIP,
    &DataGroups::HandData::IndexFingerTIP,  &DataGroups::HandData::MiddleFingerMCP,
    &DataGroups::HandData::MiddleFingerPIP, &DataGroups::HandData::MiddleFingerDIP,
    &DataGroups::HandData::MiddleFingerTIP, &DataGroups::HandData::RingFingerMCP,
    &DataGroups::HandData::RingFingerPIP,   &DataGroups::HandData::RingFingerDIP,
    &DataGroups::HandData::RingFingerTIP,   &DataGroups::HandData::PinkyMCP,
    &DataGroups::HandData::PinkyPIP,        &DataGroups::HandData::PinkyDIP,
    &DataGroups::HandData::PinkyTIP,
};
}  // namespace

void DataGroups::HandData::Set(int32_t position, const Quaternion& value) {
  // Tested before the cast, as a negative position would become a huge index. A bad write is
  // survivable and only logged, while Get has no rotation to return and throws.
  if (position < 0 || position > 20) {
    velto::Log::Error("Invalid index " + std::to_string(position));
    return;
  }
  this->*kHandFields[static_cast<size_t>(position)] = value;
}

const Quaternion& DataGroups::HandData::Get(int32_t position) const {
  if (position < 0 || position > 20) {
    throw velto::Error("hand rotation " + std::to_string(position) + " is out of range 0..20");
  }
  return this->*kHandFields[static_cast<size_t>(position)];
}

}  // namespace SDKVelto
