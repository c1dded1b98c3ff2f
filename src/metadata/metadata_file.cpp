/*
 * Extracts exactly one value from a metadata file's text. The content is split into lines, each
 * trimmed, with blank and '#' lines skipped, and every remaining line is tested as a candidate; a
 * second candidate refuses the whole file. The single candidate is checked as UTF-8, then either
 * parsed as a SHA-256 digest and rewritten in lower case or checked against the version character
 * set. run_metadata reads the file with a size bound and appends the line feed.
 */
#include "metadata/metadata_file.hpp"

#include <vector>

#include "checksum/sha256.hpp"
#include "cli/value_parsers.hpp"
#include "platform/text.hpp"
#include "storage/bounded_read.hpp"

namespace dravik::metadata {

namespace {

// Strips spaces, tabs and carriage returns, so a file with CRLF line ends reads the same as one
// with LF ends.
std::string_view trim_line(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && blank(line.back()))
    line.remove_suffix(1);
  return line;
}

// Splits on runs of spaces and tabs: "abc  *file.tar" gives {"abc", "*file.tar"}, and an all-blank
// line gives no words.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
      ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_acceptable_version(std::string_view value) {
  // A version starts with a letter or digit, has at most 64 characters and uses only letters,
  // digits and ". _ + -": "1.2.3-rc1" passes, while "-1" and "v 1" do not.
  if (value.empty() || value.size() > 64 || !is_ascii_alnum(value.front())) return false;
  for (const char c : value) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
  }
  return true;
}

}  // namespace

cli::CommandResult<std::string> metadata_value(std::string_view content, std::string_view kind,
                                               const std::optional<std::string>& key) {
  const bool sha256 = kind == "sha256";
  // A NUL anywhere refuses the file before any line is read.
  if (content.find('\0') != std::string_view::npos) return cli::refuse(cli::kIntegrityError);

  std::optional<std::string_view> candidate;
  std::size_t start = 0;
  // The <= makes the loop also examine the text after the last line feed; the empty remainder
  // after a final line feed is skipped as blank.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = trim_line(content.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;

    std::optional<std::string_view> found;
    if (!key) {
      // Without a key, every non-comment line is a candidate, so the file must hold exactly one
      // such line.
      found = line;
    } else {
      if (const auto equals = line.find('='); equals != std::string_view::npos) {
        if (platform::trim_blanks(line.substr(0, equals)) == *key) {
          found = platform::trim_blanks(line.substr(equals + 1));
        }
      }
      // Tried only when no KEY = VALUE line matched: the line is read as DIGEST NAME, and a
      // leading '*' on the name is dropped before comparing.
      if (!found && sha256) {
        const std::vector<std::string_view> words = split_words(line);
        if (words.size() < 2) continue;
        std::string_view name = words[1];
        if (name.starts_with('*')) name.remove_prefix(1);
        if (name != *key) continue;
        // A matching name followed by more words is ambiguous, so it refuses the file instead of
        // being skipped.
        if (words.size() > 2) return cli::refuse(cli::kIntegrityError);
        found = words[0];
      }
    }
    if (!found) continue;
    // A second candidate refuses the file even when it holds the same value as the first.
    if (candidate) return cli::refuse(cli::kIntegrityError);
    candidate = found;
  }

  if (!candidate || !platform::is_valid_utf8(*candidate)) return cli::refuse(cli::kIntegrityError);
  if (sha256) {
    const auto digest = cli::parse_sha256_hex(*candidate);
    if (!digest) return cli::refuse(cli::kIntegrityError);
    // Re-encoding the parsed digest turns an upper-case digest in the file into lower case.
    return checksum::digest_to_hex(*digest);
  }
  if (!is_acceptable_version(*candidate)) return cli::refuse(cli::kIntegrityError);
  return std::string(*candidate);
}

cli::CommandResult<std::string> run_metadata(std::string_view kind, std::string_view file,
                                             const std::optional<std::string>& key) {
  const auto content = storage::read_bounded_file(file, kMaxMetadataBytes, cli::kIntegrityError);
  if (!content) return cli::refuse(content.error());
  auto value = metadata_value(*content, kind, key);
  // A refused value is returned as it is and keeps its integrity error.
  if (!value) return value;
  *value += '\n';
  return value;
}

}  // namespace dravik::metadata
