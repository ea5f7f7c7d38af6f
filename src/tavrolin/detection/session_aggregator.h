// Records events and applies them to the sessions table: a start opens a row,
// an end closes the newest open row of the same (tool, pid), each in the same
// transaction as its event. Keeps no state of its own, so a restarted engine
// loses no open session.
#pragma once

#include <cstdint>
#include <optional>

#include "tavrolin/records/events.h"

namespace tavrolin::records {
class Store;
}  // namespace tavrolin::records

namespace tavrolin::detection {

class SessionAggregator {
 public:
  explicit SessionAggregator(records::Store& store) : store_(store) {}
  // Stores the event with its row change; the id of the row it closed, or nothing.
  std::optional<std::int64_t> handle(const records::Event& event);

 private:
  records::Store& store_;
};

}  // namespace tavrolin::detection
