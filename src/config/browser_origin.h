// Whether an allowed origin can ever equal the Origin header that a browser
// sends. Browsers write an origin as scheme "://" host [":" port], scheme and
// host in lower case, the host in ASCII (xn--… for other letters), the port
// left out when it is the scheme's default, and nothing after it; or "null".
// An allowed origin written otherwise is kept, but never matches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ordivex {

// Why no browser sends this text as its Origin, in French for the log; empty
// when a browser may send it.
std::string_view originFormFault(std::string_view origin);

// Writes one warning line to the log for each origin that no browser sends.
void warnAboutOriginForms(const std::vector<std::string>& origins);

}  // namespace ordivex
