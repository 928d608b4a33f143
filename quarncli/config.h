// The client's settings: built-in defaults, the TOML configuration file
// and the model file that -config_model prints.
//
// Layers, each replacing the one below: g_cfg_default, the configuration
// file, the QUARN_PASSWORD environment variable (password only), then the
// options written on the command line (cli.cpp).  The Config is complete
// before any connection is made and only read afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/perr.h"

namespace quarncli {

using Failure = platform::Perr;

struct Remote_server_t {
  std::string Address;
};

struct Login_t {
  std::string Login_name;
  std::string Password;
  std::string Default_database;  // empty: the login's default database
};

struct Presentation_t {
  std::string File_encoding;
  std::string Null_string;
  int64_t Width_limit = 0;
  int64_t Fractional_second = 0;
  int64_t Print_mode = 0;
  int64_t Error_level = 0;
  bool Error_wrap = false;
  bool Color = false;
};

struct Internal_t {
  int64_t Keepalive_interval = 0;  // seconds
};

struct Config {
  Remote_server_t Remote_server;
  Login_t Login;
  Presentation_t Presentation;
  Internal_t Internal;
};

// The built-in defaults; every run starts from a copy.
extern const Config g_cfg_default;

inline constexpr const char* DEFAULT_CONFIG_NAME = "quarncli.conf";
// The port of an address that names a host alone ("127.0.0.1", "[::1]").
inline constexpr uint16_t DEFAULT_PORT = 7777;

// Reads the configuration file (empty name: "quarncli.conf").  An absolute
// name is read as it stands; a relative one from the working directory,
// then from the home directory.  A relative name missing from both gives
// the defaults (and a log line).  A file of another account than the
// client's (root's excepted), a regular file its group or others may
// write, or one reached through another account's symbolic link, is
// refused before it is read; a file that holds a password is refused when
// its group or others have any access to it.  Keys that match no
// field are logged and skipped.  No Config whenever a failure is returned.
std::pair<std::unique_ptr<Config>, Failure> Read_configuration_file(std::string_view name);

// Decodes a TOML document into cfg; path names the file in messages.
// Returns the failure of a document that does not decode; writes the
// "Undecoded keys" line for keys that match no field.
Failure Decode_configuration(std::string_view text, std::string_view path, Config& cfg,
                             bool* has_password = nullptr);

// HOME when set and not empty, else the account's home directory.
std::pair<std::string, Failure> get_home_directory();

// The model configuration file, starting with a line feed, without the
// line feed that -config_model prints after it.
std::string Config_model();

}  // namespace quarncli
