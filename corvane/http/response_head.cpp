/*
 * Parses an HTTP/1.x response head from all the bytes received so far, in one forward pass that
 * keeps a position into the bytes. Each step returns Done, Incomplete when the bytes run out
 * before a decision, or Malformed as soon as a byte breaks the grammar. run maps the outcome to
 * the verdict and records the position as head_len only on success. Every call starts again from
 * the first byte, so no state carries over between calls.
 */
#include "corvane/http/response_head.hpp"

#include "corvane/http/utf8.hpp"

namespace corvane::http {

namespace {

bool is_token_char(unsigned char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Bytes allowed inside a reason phrase or a header value.
bool is_text_byte(unsigned char c) noexcept {
  // Refuses 0x7F and every byte below 0x21 except HTAB and SP, so CR and LF end a line instead of
  // joining it.
  return c == '\t' || c == ' ' || (c >= 0x21 && c != 0x7F);
}

char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class Step { Done, Incomplete, Malformed };

class Parser {
 public:
  explicit Parser(std::string_view bytes) : bytes_(bytes) {}

  HeadParse run() {
    HeadParse result;
    Step step = parse(result.head);
    if (step == Step::Done) {
      result.verdict = HeadVerdict::Complete;
      result.head.head_len = pos_;
    } else {
      result.verdict = step == Step::Incomplete ? HeadVerdict::Incomplete : HeadVerdict::Malformed;
      // The partial head is cleared so that an incomplete or malformed verdict never carries
      // headers parsed from a prefix.
      result.head = ResponseHead{};
    }
    return result;
  }

 private:
  bool at_end() const noexcept { return pos_ >= bytes_.size(); }
  unsigned char peek() const noexcept { return static_cast<unsigned char>(bytes_[pos_]); }

  // Consumes a line end (CRLF or LF) at the current position.
  Step line_end() {
    if (peek() == '\n') {
      ++pos_;
      return Step::Done;
    }
    // peek() is '\r'
    if (pos_ + 1 >= bytes_.size()) return Step::Incomplete;
    // A CR followed by anything but LF is Malformed. A CR that is the last byte held returns
    // Incomplete above, since its LF may still arrive.
    if (bytes_[pos_ + 1] != '\n') return Step::Malformed;
    pos_ += 2;
    return Step::Done;
  }

  Step expect(std::string_view literal) {
    for (const char c : literal) {
      if (at_end()) return Step::Incomplete;
      // The end check comes before the byte check, so a prefix of the literal such as "HTT" is
      // Incomplete, not Malformed.
      if (bytes_[pos_] != c) return Step::Malformed;
      ++pos_;
    }
    return Step::Done;
  }

  // Reads text bytes up to and including the line end; `ascii` tells whether all were ASCII.
  Step text_line(std::size_t& begin, std::size_t& end, bool& ascii) {
    begin = pos_;
    ascii = true;
    while (!at_end()) {
      const unsigned char c = peek();
      if (c == '\r' || c == '\n') {
        end = pos_;
        return line_end();
      }
      if (!is_text_byte(c)) return Step::Malformed;
      // Bytes at or above 0x80 pass is_text_byte; this flag lets the caller validate them as UTF-8
      // or drop the reason phrase.
      if (c >= 0x80) ascii = false;
      ++pos_;
    }
    return Step::Incomplete;
  }

  Step parse(ResponseHead& head) {
    // Empty lines before the status line.
    for (;;) {
      if (at_end()) return Step::Incomplete;
      const unsigned char c = peek();
      if (c != '\r' && c != '\n') break;
      // Skipped empty lines are consumed, so they count in head_len.
      if (Step s = line_end(); s != Step::Done) return s;
    }
    if (Step s = expect("HTTP/1."); s != Step::Done) return s;
    if (at_end()) return Step::Incomplete;
    if (peek() != '0' && peek() != '1') return Step::Malformed;
    ++pos_;
    if (Step s = expect(" "); s != Step::Done) return s;
    unsigned status = 0;
    for (int i = 0; i < 3; ++i) {
      if (at_end()) return Step::Incomplete;
      const unsigned char c = peek();
      if (c < '0' || c > '9') return Step::Malformed;
      // Exactly three digits give a value from 0 to 999, which fits the uint16_t cast. For
      // example, "404" builds 4, 40, then 404.
      status = status * 10 + (c - '0');
      ++pos_;
    }
    head.status = static_cast<std::uint16_t>(status);
    if (at_end()) return Step::Incomplete;
    // After the digits only a space or a line end may follow, so "200OK" is Malformed.
    if (peek() == ' ') {
      ++pos_;
      std::size_t begin = 0, end = 0;
      bool ascii = true;
      if (Step s = text_line(begin, end, ascii); s != Step::Done) return s;
      // A non-ASCII reason leaves reason empty, but the line is still accepted.
      if (ascii) head.reason.assign(bytes_.substr(begin, end - begin));
    } else if (peek() == '\r' || peek() == '\n') {
      if (Step s = line_end(); s != Step::Done) return s;
    } else {
      return Step::Malformed;
    }
    return headers(head);
  }

  Step headers(ResponseHead& head) {
    for (;;) {
      if (at_end()) return Step::Incomplete;
      const unsigned char first = peek();
      // A blank line ends the head, and its line end is consumed so that head_len includes it.
      if (first == '\r' || first == '\n') return line_end();
      // Checked before a new header is read, so exactly 100 headers are accepted.
      if (head.headers.size() == kMaxResponseHeaders) return Step::Malformed;
      const std::size_t name_begin = pos_;
      while (!at_end() && is_token_char(peek()))
        ++pos_;
      if (at_end()) return Step::Incomplete;
      // An empty name, such as a continuation line starting with SP, is Malformed, as is a name
      // followed by anything but ':', including a space before the colon.
      if (peek() != ':' || pos_ == name_begin) return Step::Malformed;
      const std::size_t name_end = pos_;
      ++pos_;
      std::size_t begin = 0, end = 0;
      bool ascii = true;
      if (Step s = text_line(begin, end, ascii); s != Step::Done) return s;
      const std::string_view value = bytes_.substr(begin, end - begin);
      // Only values containing bytes at or above 0x80 go through UTF-8 validation.
      if (!ascii && !is_valid_utf8(value)) return Step::Malformed;
      Header header;
      // The name and value are copied out of the input, so the head does not depend on the
      // caller's buffer.
      header.name.assign(bytes_.substr(name_begin, name_end - name_begin));
      for (char& c : header.name)
        c = lower(c);
      header.value.assign(trim_white_space(value));
      head.headers.push_back(std::move(header));
    }
  }

  std::string_view bytes_;
  // Only moves forward; at Done it equals the number of bytes the head consumed.
  std::size_t pos_ = 0;
};

}  // namespace

HeadParse parse_response_head(std::string_view bytes) {
  return Parser(bytes).run();
}

}  // namespace corvane::http
