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

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Bytes taken from the file per read.
constexpr size_t CHUNK = 64 * 1024;

// A script file as a stream, front to back, so that a pipe or a FIFO
// (process substitution, a named pipe with a writer) is a script like any
// file.  The end of the stream is the end of the text: the decoder sees it
// exactly once.
class Script_file final : public Text_source {
 public:
  Script_file(platform::File file, std::unique_ptr<quarn::Text_decoder> decoder)
      : file_(std::move(file)), decoder_(std::move(decoder)) {
    if (decoder_) raw_.resize(CHUNK);
  }

  std::pair<bool, platform::Perr> Read(std::string& out) override {
    if (ended_) return {true, nullptr};
    // Until a byte-order mark is ruled out or taken off, the text goes to
    // head_.
    std::string& to = head_done_ ? out : head_;
    if (!decoder_) {
      const size_t old = to.size();
      to.resize(old + CHUNK);
      auto [n, err] = file_.Read_some(to.data() + old, CHUNK);
      to.resize(old + n);
      if (err) return {true, err.err};
      ended_ = n == 0;
    } else {
      auto [n, err] = file_.Read_some(raw_.data(), raw_.size());
      if (err) return {true, err.err};
      ended_ = n == 0;
      if (std::string f = decoder_->Decode(std::string_view(raw_.data(), n), ended_, to); !f.empty())
        return {true, platform::Make_perr(f)};
    }
    // The head goes on as soon as it cannot be the start of a mark.
    if (!head_done_ && (head_.size() >= UTF8_BOM.size() || !UTF8_BOM.starts_with(head_) || ended_)) {
      head_done_ = true;
      std::string_view head = head_;
      if (head.starts_with(UTF8_BOM)) head.remove_prefix(UTF8_BOM.size());
      out.append(head);
      std::string().swap(head_);
    }
    return {ended_, nullptr};
  }

 private:
  platform::File file_;
  std::unique_ptr<quarn::Text_decoder> decoder_;  // none: UTF-8, taken as it is
  std::vector<char> raw_;                         // the bytes a decoder is given
  std::string head_;
  bool head_done_ = false;
  bool ended_ = false;
};

}  // namespace

std::pair<std::unique_ptr<Text_source>, platform::Perr> Open_script_file(const std::string& file_name,
                                                                         std::string_view label_in) {
  auto label = Normalised_label(label_in);
  auto [file, oerr] = platform::Open_file(file_name, platform::Open_mode::READ_ONLY);
  if (oerr) return {nullptr, oerr.err};
  if (!label) return {std::make_unique<Script_file>(std::move(file), nullptr), nullptr};
  const quarn::Encoding* entry = quarn::Find_encoding(*label);
  if (!entry) return {nullptr, Unknown_label(*label)};
  Verbosef("file encoding is %s", *label);
  auto [dec, derr] = Open_decoder(*entry);
  if (derr) return {nullptr, derr};
  return {std::make_unique<Script_file>(std::move(file), std::move(dec)), nullptr};
}

std::pair<std::string, platform::Perr> Read_file_in_utf8(const std::string& file_name,
                                                         std::string_view label_in) {
  auto [source, err] = Open_script_file(file_name, label_in);
  if (err) return {"", err};
  std::string text;
  for (;;) {
    auto [ended, rerr] = source->Read(text);
    if (rerr) return {"", rerr};
    if (ended) return {std::move(text), nullptr};
  }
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
