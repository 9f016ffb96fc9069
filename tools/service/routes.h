// Where a request goes once the access rules have let it in: the page's
// files, the JSON interface under /api/, the SBI verbs.
#pragma once

#include "http_server.h"
#include "service_context.h"

namespace livescan::service {

Handler MakeRoutes(ServiceContext& context);

}  // namespace livescan::service
