#include "protocol/CmdBuilder.h"

#include <utility>

#include "protocol/ByteArrayBuilder.h"

namespace pellix::protocol {

Bytes CmdBuilder::Construct(std::int32_t Key, PellixCmdType Cmd, const OptionalBytes& Content) {
  ByteArrayBuilder builder;
  builder.Add(PROTOCOL_NAME);
  builder.Add(PROTOCOL_VERSION);
  // The command goes before the key on the wire, whatever the argument order.
  builder.Add(static_cast<std::int16_t>(static_cast<std::int32_t>(Cmd)));
  builder.Add(static_cast<std::int16_t>(Key));
  builder.Add(static_cast<std::int16_t>(Content ? Content->size() : 0));
  builder.Add(Content);
  return std::move(builder).GetBytes();
}

}  // namespace pellix::protocol
