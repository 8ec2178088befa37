#include "connection_news.hpp"

namespace stormlark {

bool ConnectionNews::tell(const MqttConnectionChange& change, Clock::time_point now) {
  using Kind = MqttConnectionChange::Kind;
  latest_kind_ = change.kind;
  if (change.kind == Kind::Lost && drop_told_at_ && now < *drop_told_at_ + DROP_SUMMARY_INTERVAL) {
    ++untold_.drops;
    untold_.last_reason = change.reason;
    return false;
  }
  // While drops are being counted, the connections between them are too.
  if (change.kind == Kind::Connected && untold_.drops > 0) return false;
  if (told_kind_ == change.kind && told_reason_ == change.reason) return false;
  told_kind_ = change.kind;
  told_reason_ = change.reason;
  if (change.kind == Kind::Lost) drop_told_at_ = now;
  return true;
}

ConnectionNews::Due ConnectionNews::due(Clock::time_point now) {
  const auto when = next_due();
  if (!when || now < *when) return {};
  Due due{untold_, latest_kind_ == MqttConnectionChange::Kind::Connected};
  drop_told_at_ = now;
  untold_ = {};
  told_kind_ = due.connected_since ? MqttConnectionChange::Kind::Connected : MqttConnectionChange::Kind::Lost;
  told_reason_ = due.connected_since ? std::string() : due.summary->last_reason;
  return due;
}

std::optional<ConnectionNews::Clock::time_point> ConnectionNews::next_due() const {
  if (untold_.drops == 0) return std::nullopt;
  return *drop_told_at_ + DROP_SUMMARY_INTERVAL;
}

}  // namespace stormlark
