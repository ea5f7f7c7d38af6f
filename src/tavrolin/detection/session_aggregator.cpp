/*
 * Hands each event to the store and returns only the closed session's id.
 */
#include "tavrolin/detection/session_aggregator.h"

#include "tavrolin/records/store.h"

namespace tavrolin::detection {

std::optional<std::int64_t> SessionAggregator::handle(const records::Event& event) {
  return store_.record_event(event).closed_session;
}

}  // namespace tavrolin::detection
