/*
 * Composes the command contents field by field: Opening adds the two shared 16-bit fields and the
 * public methods append the rest, so the order of the Add calls is the order of the bytes.
 */
#include "throughput/TestCommand.h"

#include "protocol/ByteArrayBuilder.h"
#include "protocol/PellixCmdType.h"

namespace pellix::throughput {
namespace {

protocol::ByteArrayBuilder Opening(std::int32_t activityId) {
  protocol::ByteArrayBuilder builder;
  builder.Add(static_cast<std::int16_t>(protocol::PellixCmdType::ThroughputTest));
  // The cast sets the field's width and keeps the low 16 bits: 65537 becomes 1.
  builder.Add(static_cast<std::int16_t>(activityId));
  return builder;
}

}  // namespace

protocol::Bytes TestCommand::StartedContent(std::int32_t activityId) {
  return Opening(activityId).GetBytes();
}

protocol::Bytes TestCommand::UplinkCompleteContent(std::int32_t activityId, std::int64_t count) {
  protocol::ByteArrayBuilder builder = Opening(activityId);
  builder.Add(count);
  return std::move(builder).GetBytes();
}

protocol::Bytes TestCommand::DownlinkCompleteContent(std::int32_t activityId, std::int64_t count) {
  protocol::ByteArrayBuilder builder = Opening(activityId);
  builder.Add(count);
  // The explicit type makes this field 16 bits wide; a plain 0 would be an int.
  builder.Add(std::int16_t{0});
  return std::move(builder).GetBytes();
}

}  // namespace pellix::throughput
