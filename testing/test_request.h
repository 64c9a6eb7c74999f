// A request made from its method, target and header fields, for the tests
// of the pipeline and of the handlers above it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/http_types.h"

namespace ordivex::testing {

// Header fields in order; a name may come more than once.
using Fields = std::vector<std::pair<std::string, std::string>>;

inline Request makeRequest(std::string_view method, std::string_view target,
                           const Fields& fields = {}, unsigned version = 11) {
  Request req;
  req.method_string(method);
  req.target(target);
  req.version(version);
  for (const auto& [name, value] : fields) req.insert(name, value);
  return req;
}

}  // namespace ordivex::testing
