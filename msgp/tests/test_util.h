// Helpers shared by the msgp tests: hex texts, a canonical text of decoded
// values (the same text peer.py prints for what the msgpack module decodes),
// and running the Python peer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "msgp/reader.h"
#include "platform/stream.h"
#include "platform/test_data_dir.h"
#include "platform/test_hex.h"

namespace msgp_test {

inline std::string Hex(std::string_view bytes) { return quarn_test::Hex(bytes, false, ""); }

// "cd 01 00" or "cd0100" -> the bytes.
using quarn_test::Unhex;

inline std::string Canon_double(double d) { return "float " + Hex([d] {
  uint64_t u = std::bit_cast<uint64_t>(d);
  std::string s;
  for (int i = 7; i >= 0; i--) s += static_cast<char>(u >> (8 * i));
  return s;
}()); }

inline std::string Canon(const msgp::Simple_value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "nil";
        else if constexpr (std::is_same_v<T, bool>) return x ? "bool true" : "bool false";
        else if constexpr (std::is_floating_point_v<T>) return Canon_double(x);
        else if constexpr (std::is_same_v<T, std::string>) return "str " + Hex(x);
        else if constexpr (std::is_same_v<T, msgp::Bin>) return "bin " + Hex(x.bytes);
        else return "int " + std::to_string(x);
      },
      v);
}

// The kind and value of a simple value, e.g. "int64 int 5": ReadSimpleType
// keeps the families apart.
inline std::string Kind(const msgp::Simple_value& v) {
  static const char* const names[] = {"nil",    "bool",   "int8",    "int16",   "int32",
                                      "int64",  "uint8",  "uint16",  "uint32",  "uint64",
                                      "float32", "float64", "str",   "bin"};
  static_assert(std::size(names) == std::variant_size_v<msgp::Simple_value>);
  return std::string(names[v.index()]) + " " + Canon(v);
}

// Decodes one whole value, containers included, as the canonical text;
// "error <text>" on a read failure.
inline std::string Canon_read(msgp::Reader& r) {
  auto [t, err] = r.NextType();
  if (err) return "error " + platform::Perr_text(err);
  if (t == msgp::TYPE_ARRAY) {
    auto [n, e] = r.ReadArrayHeader();
    if (e) return "error " + platform::Perr_text(e);
    std::string out = "[";
    for (uint32_t i = 0; i < n; i++) {
      if (i > 0) out += ", ";
      out += Canon_read(r);
    }
    return out + "]";
  }
  if (t == msgp::TYPE_MAP) {
    auto [n, e] = r.ReadMapHeader();
    if (e) return "error " + platform::Perr_text(e);
    std::vector<std::string> entries;
    for (uint32_t i = 0; i < n; i++) {
      std::string k = Canon_read(r);
      entries.push_back(k + ": " + Canon_read(r));
    }
    std::sort(entries.begin(), entries.end());
    std::string out = "{";
    for (size_t i = 0; i < entries.size(); i++) {
      if (i > 0) out += ", ";
      out += entries[i];
    }
    return out + "}";
  }
  auto [v, e] = r.ReadSimpleType();
  if (e) return "error " + platform::Perr_text(e);
  return Canon(v);
}

// Everything the reader has not consumed yet, as hex.
inline std::string Rest(msgp::Reader& r) {
  std::string out;
  char c;
  while (r.ReadFull(&c, 1).second == nullptr) out += c;
  return Hex(out);
}

inline std::filesystem::path Temp_path(const std::string& stem) {
  std::random_device rd;
  return std::filesystem::temp_directory_path() /
         ("msgp_" + stem + "_" + std::to_string(rd()) + ".txt");
}

inline std::vector<std::string> Read_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs peer.py with the given arguments; fails the test if it cannot run.
inline bool Run_peer(const std::string& args) {
  std::string cmd = std::string("/usr/bin/python3 '") + Quarn_test_data_dir() + "/peer.py' " + args;
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << "peer failed (is python3-msgpack installed?): " << cmd;
  return rc == 0;
}

struct Peer_item {
  char mode;  // 'v' whole value, 'a' array header, 'm' map header
  std::string bytes;
};

// What the msgpack module decodes from each item, as canonical texts.
inline std::vector<std::string> Peer_decode(const std::vector<Peer_item>& items) {
  auto in = Temp_path("in");
  auto out = Temp_path("out");
  {
    std::ofstream f(in);
    for (const auto& it : items) f << it.mode << ' ' << Hex(it.bytes) << '\n';
  }
  std::vector<std::string> lines;
  if (Run_peer("decode '" + in.string() + "' '" + out.string() + "'")) lines = Read_lines(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return lines;
}

}  // namespace msgp_test
