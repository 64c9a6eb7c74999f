// The bytes of a reply as they go on the wire.
#pragma once

#include <string>

#include "pipeline/http_types.h"

namespace ordivex {

// The status line, each field as "Name: value", a blank line, the body;
// the header block alone for HEAD and for a reply whose body streams after
// it. Written as Beast's serializer writes a response whose body is not
// chunked (the service sends none).
std::string serializeReply(const Response& response, bool headerOnly);

}  // namespace ordivex
