#include "tavrolin/detection/session_aggregator.h"

#include "tavrolin/records/store.h"

namespace tavrolin {

std::optional<std::int64_t> SessionAggregator::handle(const Event& event) {
  switch (event.event) {
    case EventType::SESSION_STARTED:
      store_.open_session(event);
      return std::nullopt;
    case EventType::SESSION_ENDED: {
      const auto pid = util::get_int(event.metadata, "pid");
      if (!pid) return std::nullopt;
      const auto row = store_.find_open_session(event.tool, *pid);
      if (!row) return std::nullopt;  // the start was never recorded
      const auto id = row->get_int("id");
      if (!id) return std::nullopt;
      store_.close_session(*id, event.timestamp);
      return id;
    }
  }
  return std::nullopt;
}

}  // namespace tavrolin
