// The service's routes.
#pragma once

#include "endpoints/service.h"
#include "pipeline/router.h"

namespace ordivex {

// Registers /health, /eid, /eid/photo, /eid/signed, /pair, /readers and
// /events over the service's parts. The service must outlive the router.
Router buildRouter(const Service& service);

}  // namespace ordivex
