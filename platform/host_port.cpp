/*
 * Splits an address into host and port, or returns the reason it is refused. Parse_host_port cuts
 * the text at the brackets or at the last colon, then checks the host's bytes, then the port's
 * digits, so the first fault in that order names the error. With_default_port only edits text and
 * validates nothing; its result still has to go through the parser.
 */
#include "platform/host_port.h"

namespace platform {

namespace {

// The text as it may stand in a message: printable ASCII kept, every other
// byte as \xHH, and cut after 40 bytes.
std::string shown(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size() && i < 40; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A quote or backslash is escaped too, so the quoted part of a message cannot end early: a
    // double quote comes out as \x22.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (s.size() > 40) out += "...";
  return out;
}

// Chooses the wording by scanning the whole port again: 123456x is reported as not a number
// although the parser stopped at the sixth digit, while 70000 is out of range.
Perr port_error(std::string_view port, Port_zero zero) {
  const std::string range = zero == Port_zero::REFUSED ? " (1 to 65535)" : " (0 to 65535)";
  for (char c : port)
    if (c < '0' || c > '9') return Make_perr("port \"" + shown(port) + "\" is not a number" + range);
  return Make_perr("port " + shown(port) + " is out of range" + range);
}

}  // namespace

std::pair<Host_port, Perr> Parse_host_port(std::string_view address, Port_zero zero) {
  const Perr brackets = Make_perr("malformed brackets in address: an IPv6 address goes in brackets, [::1]:7777");
  std::string_view host, port;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return {{}, brackets};
    host = address.substr(1, close - 1);
    const std::string_view rest = address.substr(close + 1);
    // For [::1] rest is empty and for [::1]: it is a single colon, both a missing port; [::1]x
    // falls through to the bracket error. Past this line rest[0] exists.
    if (rest.size() <= 1 && (rest.empty() || rest[0] == ':')) return {{}, Make_perr("missing port in address")};
    if (rest[0] != ':' || host.empty() || host.find('[') != std::string_view::npos) return {{}, brackets};
    port = rest.substr(1);
  } else {
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == address.size())
      return {{}, Make_perr("missing port in address")};
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return {{}, Make_perr("too many colons in address: an IPv6 address goes in brackets, [::1]:7777")};
    if (host.find_first_of("[]") != std::string_view::npos) return {{}, brackets};
  }
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return {{}, Make_perr("malformed host \"" + shown(host) + "\" in address")};
  }

  // Digits alone, leading zeros allowed; the value is computed only for
  // what can fit, so no text wraps around.
  uint32_t value = 0;
  size_t digits = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return {{}, port_error(port, zero)};
    // Leading zeros are not counted as digits, so 0007777 gives 7777 with four counted, and at
    // most 99999 reaches the range check below.
    if (value == 0 && c == '0') continue;
    if (++digits > 5) return {{}, port_error(port, zero)};
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535 || (value == 0 && zero == Port_zero::REFUSED)) return {{}, port_error(port, zero)};
  Host_port hp;
  hp.host.assign(host);
  hp.port = static_cast<uint16_t>(value);
  return {std::move(hp), nullptr};
}

std::string With_default_port(std::string_view address, uint16_t port) {
  bool alone;
  if (!address.empty() && address.front() == '[')
    alone = address.find(']') == address.size() - 1;  // the literal and nothing after it
  else
    alone = address.find(':') == std::string_view::npos;
  std::string out(address);
  if (alone) out += ":" + std::to_string(port);
  return out;
}

}  // namespace platform
