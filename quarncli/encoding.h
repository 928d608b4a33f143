// Script texts in UTF-8: a script file read as a stream, a piece at a
// time, or the query text of the option Q, converted from the encoding
// that File_encoding names.
//
// Labels are lower-cased; "utf-8" and "utf8" mean no conversion at all
// (invalid bytes stay as they are), "acp" stands for
// "windows-1252", and every other label is looked up in the WHATWG list of
// encoding labels, the one table the server's bulk files use too
// (quarn/text_encoding.h); bytes that are not text become U+FFFD.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/perr.h"
#include "quarncli/splitter.h"

namespace quarncli {

// The canonical WHATWG encoding name of a label (already lower-cased,
// surrounding blanks allowed), or nothing when the label is not listed.
std::optional<std::string> Whatwg_encoding_name(std::string_view label);

// Every label of the list.
std::vector<std::string> Whatwg_labels();

// A script file opened for reading in UTF-8, a piece at a time: each read
// takes what the file, pipe or FIFO gives at once (a pipe's writer is
// served as it writes), and a character cut between two reads waits for
// the next.  One leading UTF-8 byte-order mark (as read, or as the decoder
// made it) is no part of the text.  A file that cannot be opened is
// reported before a label that is not in the list.
std::pair<std::unique_ptr<Text_source>, platform::Perr> Open_script_file(const std::string& file_name,
                                                                         std::string_view label);
// The file's text in UTF-8, read whole through Open_script_file.
std::pair<std::string, platform::Perr> Read_file_in_utf8(const std::string& file_name,
                                                         std::string_view label);
// The query text in UTF-8.
std::pair<std::string, platform::Perr> Read_query_string_in_utf8(std::string_view query,
                                                                 std::string_view label);

}  // namespace quarncli
