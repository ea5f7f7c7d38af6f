// Answers to the routes of range_routes.h, under the server's own checks.
#pragma once

#include <optional>

#include "tavrolin/dashboard/http_request.h"
#include "tavrolin/dashboard/server.h"

namespace tavrolin::dashboard {

// Nothing when the path is not one of these routes; else the answer, itself
// nothing when the route has no builder (the connection is closed
// unanswered). A range that cannot be served is a 400 with {"error": reason},
// a build that fails a 503 with its reason.
std::optional<std::optional<HttpResponse>> answer_range_route(const HttpRequest& request, const ServerConfig& config);

}  // namespace tavrolin::dashboard
