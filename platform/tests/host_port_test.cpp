// The one address parser of the programs: what it takes apart, and every
// text it refuses with the reason that names the fault.
#include "platform/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// The brackets only mark where an IPv6 host ends and are not part of the result, while a zone such
// as "%lo" stays in it. An empty host is accepted and returned empty. Leading zeros do not count,
// so "007777" is port 7777.
TEST(Host_port, TakesHostAndPortApart) {
  struct Case {
    const char* address;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:7777", "127.0.0.1", 7777},
      {"localhost:1", "localhost", 1},
      {"[::1]:7777", "::1", 7777},
      {"[fe80::1%lo]:80", "fe80::1%lo", 80},
      {":7777", "", 7777},
      {"host:65535", "host", 65535},
      {"host:007777", "host", 7777},
  };
  for (const auto& c : cases) {
    auto [hp, e] = Parse_host_port(c.address);
    // A null error means success. The ASSERT ends the test at the first refused address, since the
    // host and port would mean nothing then.
    ASSERT_EQ(e, nullptr) << c.address << ": " << Perr_text(e);
    EXPECT_EQ(hp.host, c.host) << c.address;
    EXPECT_EQ(hp.port, c.port) << c.address;
  }
}

// A port made of digits alone is a number however long it is, and is refused for its range;
// anything else, a sign or a trailing space included, is refused as not a number. The value must
// not wrap while it is read: 4294967297 is 2^32 + 1 and would pass as port 1 in 32 bits. Texts
// quoted in a reason have bytes outside printable ASCII written as \x and two hex digits, so a
// newline shows as \x0a.
TEST(Host_port, RefusesWhatDoesNotParseAndPortsOutOfRange) {
  const std::string range = " is out of range (1 to 65535)";
  const std::string brackets = "malformed brackets in address: an IPv6 address goes in brackets, [::1]:7777";
  struct Case {
    std::string address;
    std::string reason;
  } cases[] = {
      {"", "missing port in address"},
      {"myhost", "missing port in address"},
      {"myhost:", "missing port in address"},
      {"[::1]", "missing port in address"},
      {"127.0.0.1:0", "port 0" + range},
      {"127.0.0.1:00", "port 00" + range},
      {"127.0.0.1:65536", "port 65536" + range},
      {"127.0.0.1:99999", "port 99999" + range},
      {"127.0.0.1:4294967297", "port 4294967297" + range},
      {"127.0.0.1:000000000000000080000", "port 000000000000000080000" + range},
      {"127.0.0.1:-1", "port \"-1\" is not a number (1 to 65535)"},
      {"127.0.0.1:+80", "port \"+80\" is not a number (1 to 65535)"},
      {"127.0.0.1:http", "port \"http\" is not a number (1 to 65535)"},
      {"127.0.0.1:80 ", "port \"80 \" is not a number (1 to 65535)"},
      {"127.0.0.1:0x50", "port \"0x50\" is not a number (1 to 65535)"},
      {"127.0.0.1:8\n0", "port \"8\\x0a0\" is not a number (1 to 65535)"},
      {"::1:7777", "too many colons in address: an IPv6 address goes in brackets, [::1]:7777"},
      {"[::1]:", "missing port in address"},
      {"[]:7777", brackets},
      {"[::1:7777", brackets},
      {"[::1]7777", brackets},
      {"[a]b]:1", brackets},
      {"[[a]:1", brackets},
      {"a]:1", brackets},
      {"a[b:1", brackets},
      {"[::1]:-1", "port \"-1\" is not a number (1 to 65535)"},
      {"my host:1", "malformed host \"my host\" in address"},
      {" 127.0.0.1:1", "malformed host \" 127.0.0.1\" in address"},
      {"h\xc3\xa9:1", "malformed host \"h\\xc3\\xa9\" in address"},
  };
  for (const auto& c : cases) {
    auto [hp, e] = Parse_host_port(c.address);
    // The whole text is compared, so a change of wording in the parser has to be made here too.
    EXPECT_EQ(Perr_text(e), c.reason) << c.address;
  }
}

// A host alone gets the default port, in brackets or not; whatever has a
// colon after its host, or is no host, is left for the parser to judge.
TEST(Host_port, TheDefaultPortGoesToAHostAlone) {
  struct Case {
    const char* address;
    const char* with;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:7777"},
      {"localhost", "localhost:7777"},
      {"[::1]", "[::1]:7777"},
      {"[fe80::1%lo]", "[fe80::1%lo]:7777"},
      {"", ":7777"},
      {"127.0.0.1:7801", "127.0.0.1:7801"},
      {"[::1]:7801", "[::1]:7801"},
      {":7801", ":7801"},
      {"[::1]:", "[::1]:"},
      {"host:", "host:"},
      {"::1", "::1"},
      {"fe80::1:7801", "fe80::1:7801"},
      {"[::1]x", "[::1]x"},
      {"[::1", "[::1"},
      {"[]", "[]:7777"},
  };
  // "::1" has colons outside brackets and comes back unchanged, because its last part could as
  // well be a port. An empty address counts as an empty host and becomes ":7777".
  for (const auto& c : cases) EXPECT_EQ(With_default_port(c.address, 7777), c.with) << c.address;
  // "[]" gets the port like a bracketed host, since its content is not examined there; the parser
  // then refuses the empty brackets.
  EXPECT_EQ(Perr_text(Parse_host_port(With_default_port("[]", 7777)).second),
            "malformed brackets in address: an IPv6 address goes in brackets, [::1]:7777");
}

TEST(Host_port, PortZeroOnlyWhereAllowed) {
  auto [hp, e] = Parse_host_port("127.0.0.1:0", Port_zero::ALLOWED);
  EXPECT_EQ(e, nullptr) << Perr_text(e);
  EXPECT_EQ(hp.port, 0);
  // Allowing zero moves only the lower bound, and the range named in both reasons moves with it.
  EXPECT_EQ(Perr_text(Parse_host_port("127.0.0.1:65536", Port_zero::ALLOWED).second),
            "port 65536 is out of range (0 to 65535)");
  EXPECT_EQ(Perr_text(Parse_host_port(":x", Port_zero::ALLOWED).second), "port \"x\" is not a number (0 to 65535)");
}

}  // namespace
}  // namespace platform
