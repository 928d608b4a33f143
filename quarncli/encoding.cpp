// Script file reading and conversion to UTF-8 (see encoding.h).
#include "quarncli/encoding.h"

#include <memory>

#include "platform/files.h"
#include "quarn/sprintf.h"
#include "quarn/text_encoding.h"
#include "quarncli/output.h"

namespace quarncli {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The label after the client's own replacements; nothing means UTF-8.
std::optional<std::string> Normalised_label(std::string_view label) {
  std::string l = Lower(label);
  if (l == "utf8" || l == "utf-8") return std::nullopt;
  if (l == "acp") return std::string("windows-1252");
  return l;
}

platform::Perr Unknown_label(std::string_view label) {
  return platform::Make_perr(quarn::Sprintf("htmlindex: invalid encoding name %q", std::string(label)));
}

// A decoder that puts U+FFFD where the input is not text, as a script
// reader should: the server reports what it cannot parse.
std::pair<std::unique_ptr<quarn::Text_decoder>, platform::Perr> Open_decoder(const quarn::Encoding& e) {
  auto [d, failure] = quarn::Text_decoder::Open(e, quarn::Invalid_input::REPLACE);
  if (!d) return {nullptr, platform::Make_perr(failure)};
  return {std::move(d), nullptr};
}

}  // namespace

std::vector<std::string> Whatwg_labels() {
  std::vector<std::string> out;
  for (std::string_view l : quarn::Encoding_labels()) out.emplace_back(l);
  return out;
}

std::optional<std::string> Whatwg_encoding_name(std::string_view label) {
  const quarn::Encoding* e = quarn::Find_encoding(label);
  if (!e) return std::nullopt;
  return std::string(quarn::Encoding_name(*e));
}

namespace {

// The file is read as a stream, front to back, so that a pipe or a FIFO
// (process substitution, a named pipe with a writer) is a script like any
// file.  A piece ends only at the end of the stream, so the decoder sees
// the end exactly once.
std::pair<std::string, platform::Perr> read_file_in_utf8(const std::string& file_name, std::string_view label_in) {
  auto label = Normalised_label(label_in);
  auto [file, oerr] = platform::Open_file(file_name, platform::Open_mode::READ_ONLY);
  if (oerr) return {"", oerr.err};
  std::string text;
  if (!label) {
    constexpr size_t CHUNK = 64 * 1024;
    // A regular file says its size (the end is still where reading ends).
    if (auto [size, serr] = file.Size(); !serr && size > 0) text.reserve(static_cast<size_t>(size) + CHUNK);
    for (;;) {
      const size_t old = text.size();
      text.resize(old + CHUNK);
      auto [n, rerr] = file.Read(text.data() + old, CHUNK);
      text.resize(old + n);
      if (rerr) return {"", rerr.err};
      if (n < CHUNK) return {std::move(text), nullptr};
    }
  }
  const quarn::Encoding* entry = quarn::Find_encoding(*label);
  if (!entry) return {"", Unknown_label(*label)};
  Verbosef("file encoding is %s", *label);

  auto [dec, derr] = Open_decoder(*entry);
  if (derr) return {"", derr};
  char buf[4096];
  for (;;) {
    auto [n, rerr] = file.Read(buf, sizeof buf);
    if (rerr) return {"", rerr.err};
    const bool last = n < sizeof buf;
    if (std::string f = dec->Decode(std::string_view(buf, n), last, text); !f.empty())
      return {"", platform::Make_perr(f)};
    if (last) break;
  }
  return {std::move(text), nullptr};
}

// An editor's byte-order mark is no part of the script: the server's lexer
// would refuse it.
std::pair<std::string, platform::Perr> without_bom(std::pair<std::string, platform::Perr> r) {
  if (!r.second && r.first.starts_with("\xEF\xBB\xBF")) r.first.erase(0, 3);
  return r;
}

}  // namespace

std::pair<std::string, platform::Perr> Read_file_in_utf8(const std::string& file_name,
                                                         std::string_view label_in) {
  return without_bom(read_file_in_utf8(file_name, label_in));
}

std::pair<std::string, platform::Perr> Read_query_string_in_utf8(std::string_view query,
                                                                 std::string_view label_in) {
  auto label = Normalised_label(label_in);
  if (!label) return {std::string(query), nullptr};
  const quarn::Encoding* entry = quarn::Find_encoding(*label);
  if (!entry) return {"", Unknown_label(*label)};
  Verbosef("query string encoding is %s", *label);
  auto [dec, derr] = Open_decoder(*entry);
  if (derr) return {"", derr};
  std::string text;
  if (std::string f = dec->Decode(query, true, text); !f.empty()) return {"", platform::Make_perr(f)};
  return {std::move(text), nullptr};
}

}  // namespace quarncli
