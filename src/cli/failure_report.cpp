/*
 * Picks the text that shows a failed command. The exit code selects a message from a small table,
 * and the command word chooses which table applies: "metadata" and "archive" have their own tables
 * and every other word uses the general one. `report_failure` then writes either the sorted JSON
 * error object to standard output or "dravik: " and the message to standard error. It gives back
 * the error's code either way.
 */
#include "cli/failure_report.hpp"

#include <nlohmann/json.hpp>

#include "cli/standard_output.hpp"

namespace dravik::cli {

namespace {

constexpr std::string_view kInvalidOptionsMessage = "invalid options; run dravik --help";

// Only codes 11 and 12 have metadata texts; any other code, 2 included, gives the invalid-options
// text.
std::string_view metadata_message(std::uint8_t code) noexcept {
  switch (code) {
    case 11: return "invalid, missing or duplicate metadata";
    case 12: return "cannot read metadata file";
    default: return kInvalidOptionsMessage;
  }
}

std::string_view archive_message(std::uint8_t code) noexcept {
  switch (code) {
    case 2: return "invalid archive options; run dravik --help";
    case 11: return "archive validation or extraction limit failed; the destination was not activated";
    case 12: return "cannot safely extract the archive; check the destination and free space";
    case 130: return "archive extraction canceled; the destination was not activated";
    default: return "archive extraction failed; the destination was not activated";
  }
}

// An unlisted code, for example 1, falls to the "all download sources failed" text.
std::string_view general_message(std::uint8_t code) noexcept {
  switch (code) {
    case 2: return kInvalidOptionsMessage;
    case 11: return "integrity check failed; the downloaded file was not installed";
    case 12: return "cannot write the destination; check free space and permissions";
    case 13: return "name resolution failed; check the network and try again";
    case 14: return "secure connection failed; check the device clock and network";
    case 15: return "download timed out; check the network and try again";
    case 16: return "run_failed";
    case 17: return "install_failed";
    case 130: return "download canceled";
    default: return "all download sources failed; check the network and try again";
  }
}

}  // namespace

std::string_view failure_message(std::optional<std::string_view> command_word, std::uint8_t code) noexcept {
  // An absent word compares unequal to both names, so an empty command line uses the general
  // table.
  if (command_word == "metadata") return metadata_message(code);
  if (command_word == "archive") return archive_message(code);
  return general_message(code);
}

// `attempts` is always 0 in this object, whatever the command tried before failing.
std::string failure_json(const CommandError& error) {
  // nlohmann's default object is an ordered map, which yields the sorted key order.
  const nlohmann::json object = {
      {"attempts", 0},
      {"error_kind", std::string(error.kind)},
      {"exit_code", error.code},
      {"ok", false},
  };
  return object.dump();
}

int report_failure(const CommandError& error, bool json_errors, std::optional<std::string_view> command_word) {
  if (json_errors && !standard_output_failed()) {
    // A failed write marks standard output as failed and falls through to the message on standard
    // error, and later JSON reports skip standard output.
    if (write_standard_output(failure_json(error) + "\n")) return error.code;
  }
  std::string line = "dravik: ";
  line += failure_message(command_word, error.code);
  line += '\n';
  write_standard_error(line);
  return error.code;
}

}  // namespace dravik::cli
