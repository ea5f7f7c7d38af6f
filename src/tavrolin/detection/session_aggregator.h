// Records events and applies them to the sessions table: a start opens a row,
// an end closes the newest open row of the same (tool, pid), each in the same
// transaction as its event. Keeps no state of its own, so a restarted engine
// loses no open session.
#pragma once

#include <cstdint>
#include <optional>

#include "tavrolin/records/events.h"

namespace tavrolin {

class Store;

class SessionAggregator {
 public:
  explicit SessionAggregator(Store& store) : store_(store) {}
  // Stores the event with its row change; the id of the row it closed, or nothing.
  std::optional<std::int64_t> handle(const Event& event);

 private:
  Store& store_;
};

}  // namespace tavrolin
