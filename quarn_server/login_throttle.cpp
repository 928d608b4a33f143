// The throttle of failed logins: the waits before a password is checked,
// per peer address and per login name (stages drawn in login_gate.h).
//
// Invariants:
//  8. The logins of one address with refusals behind it that the throttle
//     delays hold at most its share of the connections before a session
//     (G_LOGIN_THROTTLE's peer share: the bound / THROTTLE_SHARE_DIVISOR);
//     beyond it the address's attempts are refused at once, without a
//     check.  Every login the throttle delays, whatever delays it, gives
//     its place up for room (invariant 4 of login_gate.cpp), refused
//     without its check, so no number of addresses holds the places others
//     need; those of a peer that logged in as their name lately (a client
//     that mistyped its password) last, and never more than a
//     THROTTLE_ROOM_DIVISOR-th of the places are kept for them.
// 11. Before a password is looked at, an attempt waits for the later of
//     its peer's and its name's next-check times; the name's is passed
//     over when the peer logged in as that name within THROTTLE_KNOWN_FOR
//     (a client that has used the server is not held up by a flood at its
//     name; its address's own throttle still holds).  A refusal doubles
//     the wait, from THROTTLE_BASE up to THROTTLE_CAP; a success forgets
//     the peer's refusals when every one of them was for the name that
//     logged in (a client that mistyped its password), never the name's
//     (they are others' guesses): refusals at another name stay, so that
//     an attacker's own login wipes none of its guesses at another's.
//     The entries of peers and names are bounded; beyond the bound the
//     idle ones with the fewest refusals go first, so that pushing out the
//     penalty of one under attack takes half the bound of others with as
//     many refusals each.
//     The pairs of peer and name kept are bounded; beyond the bound the
//     names with the most pairs lose their oldest first, so that the
//     successes of one login from ever new addresses (an attacker's own
//     login) push out that login's pairs, never those of another name.
// 12. Only a checked refusal (a wrong password, an unknown or disabled
//     login: Failed) counts against the name; a refusal without a check
//     (the peer's queue or share, room for others: Refused) counts against
//     the peer alone, so that an attacker's unchecked attempts cost the
//     name nothing.  Both count against the peer.
// 13. Per peer, once it has a refusal behind it, the checks are queued one
//     after the other, so that parallel connections from one address gain
//     nothing; a peer whose queue reaches THROTTLE_QUEUE_MAX is refused
//     without a check (its answer still waits THROTTLE_CAP); a peer
//     without refusals logs in in parallel unhindered.
// 14. Per name there is no queue, only the capped wait, so an attacker
//     never shuts a name out.  The name's checks in each of its waits are
//     at most its delayed attempts that keep their places to their check:
//     one given up for room is refused unchecked (checking it at once would
//     let a flood buy a check at will by needing a place), so a flood from
//     any number of addresses gains no check by filling the places.
// 15. An attempt that would wait and whose client has already gone is
//     dropped at once, without a check or an answer (Abandoned when it
//     goes during the wait): a connection an attacker abandoned costs no
//     wait, and counts against nothing.
// 16. The log gets the first refusal of a peer's run in full and then one
//     summary line whenever the run's length reaches a power of two; a
//     success after refusals says how many there were.
#include "quarn_server/login_gate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/sprintf.h"

namespace quarn_server {

Login_throttle G_LOGIN_THROTTLE;

Login_throttle::Clock::duration Login_throttle::Delay(uint64_t failures) {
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

namespace {

// A peer's run of refusals remembers its name up to this length (a longer
// name is no login's, and a success never forgets such a run).
constexpr size_t RUN_NAME_MAX = 256;

// Of a map over THROTTLE_MAX_ENTRIES, the entries `may_go` allows go, the
// least by `when` first, until half of it is left or none of them is.
template <class Map, class May_go, class When>
void drop_least(Map& m, May_go may_go, When when) {
  std::vector<std::pair<decltype(when(m.begin()->second)), std::string>> by_age;
  for (const auto& [k, v] : m)
    if (may_go(v)) by_age.emplace_back(when(v), k);
  std::sort(by_age.begin(), by_age.end());
  const size_t drop = std::min(by_age.size(), m.size() - THROTTLE_MAX_ENTRIES / 2);
  for (size_t i = 0; i < drop; ++i) m.erase(by_age[i].second);
}

}  // namespace

void Login_throttle::prune(Clock::time_point now) {
  for (auto* m : {&peers_, &names_}) {
    if (m->size() <= THROTTLE_MAX_ENTRIES) continue;
    std::erase_if(*m, [&](const auto& kv) {
      const Entry& e = kv.second;
      return e.in_flight == 0 && e.held == 0 && (e.failures == 0 || now - e.last_event > THROTTLE_FORGET_AFTER);
    });
    // Still too many: the idle entries with the fewest refusals go, the
    // oldest first among as many, so that a flood of other names or
    // addresses, one refusal each, never pushes out the penalty of a name
    // or an address under attack (its wait would start again from none).
    if (m->size() <= THROTTLE_MAX_ENTRIES) continue;
    drop_least(*m, [](const Entry& e) { return e.in_flight == 0 && e.held == 0; },
                [](const Entry& e) { return std::make_pair(e.failures, e.last_event); });
  }
}

void Login_throttle::prune_known(Clock::time_point now) {
  if (known_.size() <= THROTTLE_MAX_ENTRIES) return;
  std::erase_if(known_, [&](const auto& kv) { return now - kv.second >= THROTTLE_KNOWN_FOR; });
  if (known_.size() <= THROTTLE_MAX_ENTRIES) return;
  // Still too many: each name keeps at most `share` pairs, its latest, the
  // largest share that leaves half of the bound, so that one login's
  // successes from ever new addresses (an attacker's own login) push out
  // that login's pairs, never another's.
  std::unordered_map<std::string_view, std::vector<std::pair<Clock::time_point, std::string_view>>> by_name;
  for (const auto& [k, at] : known_) {
    const std::string_view key(k);
    by_name[key.substr(key.find('\0') + 1)].emplace_back(at, key);
  }
  const size_t keep = THROTTLE_MAX_ENTRIES / 2;
  auto kept = [&](size_t share) {
    size_t n = 0;
    for (const auto& [name, pairs] : by_name) n += std::min(pairs.size(), share);
    return n;
  };
  size_t share = 0;
  for (size_t lo = 1, hi = keep; lo <= hi;) {
    const size_t mid = lo + (hi - lo) / 2;
    if (kept(mid) <= keep) {
      share = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (share == 0) {
    // More names than the half of the bound: the oldest successes go.
    by_name.clear();
    drop_least(known_, [](Clock::time_point) { return true; }, [](Clock::time_point at) { return at; });
    return;
  }
  std::vector<std::string> gone;
  for (auto& [name, pairs] : by_name) {
    if (pairs.size() <= share) continue;
    const auto cut = pairs.begin() + static_cast<std::ptrdiff_t>(share);
    std::nth_element(pairs.begin(), cut, pairs.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (auto it = cut; it != pairs.end(); ++it) gone.emplace_back(it->second);
  }
  by_name.clear();
  for (const std::string& k : gone) known_.erase(k);
}

std::string Login_throttle::known_key(const Attempt& a) {
  // A host holds no NUL byte.
  std::string k = a.peer;
  k += '\0';
  k += a.name;
  return k;
}

Login_throttle::Attempt Login_throttle::Admit(std::string_view remote, std::string_view name, Clock::time_point now,
                                              bool client_gone) {
  Attempt a;
  a.remote = std::string(remote);
  a.peer = Peer_host(remote);
  a.name = std::string(name);
  std::lock_guard lk(mu_);
  prune(now);
  if (auto k = known_.find(known_key(a)); k != known_.end()) {
    if (now - k->second < THROTTLE_KNOWN_FOR)
      a.known = true;
    else
      known_.erase(k);
  }
  Entry& p = entry(peers_, a.peer, now);
  // The name's entry only when its wait counts: a known peer makes none.
  Clock::time_point t = std::max(now, p.next_check);
  if (!a.known) t = std::max(t, entry(names_, a.name, now).next_check);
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
  // Counted in 64 bits: a run as long as the counter holds, with attempts
  // under way, still waits the cap (in 32 it would wrap to no wait).
  if (p.failures != 0) p.next_check = t + Delay(uint64_t{p.failures} + p.in_flight);
  p.last_event = now;
  a.queued = true;
  a.check_at = t;
  return a;
}

std::string Login_throttle::refusal(const Attempt& a, std::string_view reason, Clock::time_point now, bool checked) {
  std::lock_guard lk(mu_);
  Entry& p = peers_[a.peer];
  if (a.queued && p.in_flight > 0) --p.in_flight;
  if (a.held && p.held > 0) --p.held;
  if (p.failures == 0) {
    p.one_name = a.name.size() <= RUN_NAME_MAX;
    p.run_name = p.one_name ? a.name : std::string();
  } else if (p.one_name && p.run_name != a.name) {
    p.one_name = false;
    p.run_name.clear();
  }
  if (p.failures < UINT32_MAX) ++p.failures;
  p.next_check = std::max(p.next_check, now + Delay(p.failures));
  p.last_event = now;
  if (checked) {
    Entry& n = names_[a.name];
    if (n.failures < UINT32_MAX) ++n.failures;
    n.next_check = now + Delay(n.failures);
    n.last_event = now;
  }
  if (p.failures == 1) return quarn::Sprintf("server: login %q from %s refused: %s", a.name, a.remote, reason);
  if (Log_run::Logged(p.failures))
    return quarn::Sprintf("server: %d logins in a row refused from %s, the last for %q from %s: %s",
                          int64_t{p.failures}, a.peer, a.name, a.remote, reason);
  return "";
}

std::string Login_throttle::Failed(const Attempt& a, std::string_view reason, Clock::time_point now) {
  return refusal(a, reason, now, true);
}

std::string Login_throttle::Refused(const Attempt& a, std::string_view reason, Clock::time_point now) {
  return refusal(a, reason, now, false);
}

std::string Login_throttle::Succeeded(const Attempt& a, Clock::time_point now) {
  std::lock_guard lk(mu_);
  uint32_t failures = 0;
  auto p = peers_.find(a.peer);
  if (p != peers_.end()) {
    Entry& e = p->second;
    if (a.queued && e.in_flight > 0) --e.in_flight;
    if (a.held && e.held > 0) --e.held;
    if (e.failures != 0 && !(e.one_name && e.run_name == a.name)) {
      // Refusals at another name (or at more than this one) stay, and so
      // does their wait.
      e.last_event = now;
    } else {
      failures = e.failures;
      // Other attempts of the peer still under way keep their places; new
      // ones are not held up.
      if (e.in_flight == 0 && e.held == 0) {
        peers_.erase(p);
      } else {
        e.failures = 0;
        e.next_check = now;
      }
    }
  }
  // A name's entry without refusals says nothing (the refusals stay).
  if (auto n = names_.find(a.name); n != names_.end() && n->second.failures == 0) names_.erase(n);
  known_[known_key(a)] = now;
  prune_known(now);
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

size_t Login_throttle::Known() {
  std::lock_guard lk(mu_);
  return known_.size();
}

void Login_throttle::Clear() {
  std::lock_guard lk(mu_);
  peers_.clear();
  names_.clear();
  known_.clear();
}

}  // namespace quarn_server
