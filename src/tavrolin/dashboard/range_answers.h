// Answers to the routes of range_routes.h, under the server's own checks.
#pragma once

#include "tavrolin/dashboard/http_request.h"
#include "tavrolin/dashboard/server.h"

namespace tavrolin::dashboard {

// What the range routes make of one request.
enum class RouteOutcome {
  NotThisRoute,  // the path is none of these routes
  Unanswered,    // building the answer failed: the connection is closed unanswered
  Answered,
};
struct RouteAnswer {
  RouteOutcome outcome = RouteOutcome::NotThisRoute;
  HttpResponse response;  // when Answered
};

// A range that cannot be served is answered 400 with {"error": reason}, a
// build that fails 503 with its reason.
RouteAnswer answer_range_route(const HttpRequest& request, const ServerConfig& config);

}  // namespace tavrolin::dashboard
