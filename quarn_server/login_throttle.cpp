// The throttle of failed logins (its case analysis in login_gate.h).
//
// Invariants:
//  8. The logins of one address with refusals behind it that the throttle
//     delays hold at most its share of the connections before a session
//     (G_LOGIN_THROTTLE's peer share: the bound / THROTTLE_SHARE_DIVISOR);
//     beyond it the address's attempts are refused at once, without a
//     check; and they give up their places for room (invariant 4 of
//     login_gate.cpp), so no number of such addresses holds the places
//     others need.
#include "quarn_server/login_gate.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarn/sprintf.h"

namespace quarn_server {

Login_throttle G_LOGIN_THROTTLE;

Login_throttle::Clock::duration Login_throttle::Delay(uint32_t failures) {
  if (failures == 0) return Clock::duration::zero();
  // 50 ms doubled per failure: 50, 100, 200, 400, 800, then the cap.
  if (failures > 16) return THROTTLE_CAP;
  return std::min<Clock::duration>(THROTTLE_BASE * (int64_t{1} << (failures - 1)), THROTTLE_CAP);
}

Login_throttle::Entry& Login_throttle::entry(std::unordered_map<std::string, Entry>& m, const std::string& key,
                                             Clock::time_point now) {
  Entry& e = m[key];
  if (e.in_flight == 0 && e.held == 0 && e.failures != 0 && now - e.last_event > THROTTLE_FORGET_AFTER) e = Entry{};
  return e;
}

void Login_throttle::Set_peer_share(size_t n) {
  std::lock_guard lk(mu_);
  peer_share_ = std::max<size_t>(n, 1);
}

size_t Login_throttle::Peer_share() {
  std::lock_guard lk(mu_);
  return peer_share_;
}

void Login_throttle::prune(Clock::time_point now) {
  for (auto* m : {&peers_, &names_}) {
    if (m->size() <= THROTTLE_MAX_ENTRIES) continue;
    std::erase_if(*m, [&](const auto& kv) {
      const Entry& e = kv.second;
      return e.in_flight == 0 && e.held == 0 && (e.failures == 0 || now - e.last_event > THROTTLE_FORGET_AFTER);
    });
    // Still too many: the idle entries with the oldest events go.
    if (m->size() <= THROTTLE_MAX_ENTRIES) continue;
    std::vector<std::pair<Clock::time_point, std::string>> idle;
    for (const auto& [k, e] : *m)
      if (e.in_flight == 0 && e.held == 0) idle.emplace_back(e.last_event, k);
    std::sort(idle.begin(), idle.end());
    const size_t drop = std::min(idle.size(), m->size() - THROTTLE_MAX_ENTRIES / 2);
    for (size_t i = 0; i < drop; ++i) m->erase(idle[i].second);
  }
}

Login_throttle::Attempt Login_throttle::Admit(std::string_view remote, std::string_view name, Clock::time_point now,
                                              bool client_gone) {
  Attempt a;
  a.remote = std::string(remote);
  a.peer = Peer_host(remote);
  a.name = std::string(name);
  std::lock_guard lk(mu_);
  prune(now);
  Entry& p = entry(peers_, a.peer, now);
  Entry& n = entry(names_, a.name, now);
  Clock::time_point t = std::max({now, p.next_check, n.next_check});
  a.peer_refused = p.failures != 0;
  if (t > now) {
    // It would wait: not for a client that has gone (nobody reads its
    // answer), nor, for a peer with refusals behind it, beyond its share of
    // the places (a peer without any waits only for the name, a second at
    // most, and is not refused for it).
    if (client_gone) {
      a.dropped = true;
      return a;
    }
    if (p.failures != 0 && p.held >= peer_share_) {
      a.refused = true;
      a.check_at = now;
      p.last_event = now;
      return a;
    }
    ++p.held;
    a.held = true;
  }
  if (t - now > THROTTLE_QUEUE_MAX) {
    a.refused = true;
    a.check_at = now + THROTTLE_CAP;
    p.last_event = now;
    return a;
  }
  // After a refusal, the peer's next attempt waits as if this one failed
  // too, until it has been answered: parallel attempts are spaced like
  // sequential ones.  A peer with no refusal behind it is not held up
  // (a client that opens many sessions at once).
  ++p.in_flight;
  if (p.failures != 0) p.next_check = t + Delay(p.failures + p.in_flight);
  p.last_event = now;
  a.queued = true;
  a.check_at = t;
  return a;
}

std::string Login_throttle::Failed(const Attempt& a, std::string_view reason, Clock::time_point now) {
  std::lock_guard lk(mu_);
  Entry& p = peers_[a.peer];
  Entry& n = names_[a.name];
  if (a.queued && p.in_flight > 0) --p.in_flight;
  if (a.held && p.held > 0) --p.held;
  if (p.failures < UINT32_MAX) ++p.failures;
  if (n.failures < UINT32_MAX) ++n.failures;
  p.next_check = std::max(p.next_check, now + Delay(p.failures));
  n.next_check = now + Delay(n.failures);
  p.last_event = n.last_event = now;
  if (p.failures == 1) return quarn::Sprintf("server: login %q from %s refused: %s", a.name, a.remote, reason);
  if (Log_run::Logged(p.failures))
    return quarn::Sprintf("server: %d logins in a row refused from %s, the last for %q from %s: %s",
                          int64_t{p.failures}, a.peer, a.name, a.remote, reason);
  return "";
}

std::string Login_throttle::Succeeded(const Attempt& a, Clock::time_point now) {
  std::lock_guard lk(mu_);
  uint32_t failures = 0;
  auto p = peers_.find(a.peer);
  if (p != peers_.end()) {
    failures = p->second.failures;
    if (a.queued && p->second.in_flight > 0) --p->second.in_flight;
    if (a.held && p->second.held > 0) --p->second.held;
    // Other attempts of the peer still under way keep their places; new
    // ones are not held up.
    if (p->second.in_flight == 0 && p->second.held == 0) {
      peers_.erase(p);
    } else {
      p->second.failures = 0;
      p->second.next_check = now;
    }
  }
  names_.erase(a.name);
  if (failures >= 2)
    return quarn::Sprintf("server: login %q from %s accepted after %d refused in a row", a.name, a.remote,
                          int64_t{failures});
  return "";
}

void Login_throttle::Abandoned(const Attempt& a, Clock::time_point now) {
  std::lock_guard lk(mu_);
  auto p = peers_.find(a.peer);
  if (p == peers_.end()) return;
  if (a.queued && p->second.in_flight > 0) --p->second.in_flight;
  if (a.held && p->second.held > 0) --p->second.held;
  p->second.last_event = now;
}

size_t Login_throttle::Entries() {
  std::lock_guard lk(mu_);
  return peers_.size() + names_.size();
}

void Login_throttle::Clear() {
  std::lock_guard lk(mu_);
  peers_.clear();
  names_.clear();
}

}  // namespace quarn_server
