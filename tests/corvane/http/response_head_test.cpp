/*
 * Tests parse_response_head, which examines a buffer from its start. It returns Complete,
 * Incomplete or Malformed, plus, when complete, the status, reason, headers and head length.
 * Header names are lower-cased and values trimmed and kept in order, duplicates and empty values
 * included, and bytes after the head are left out of head_len. The cases pin the accepted line
 * forms, the refused ones, that no proper prefix of a valid head is judged early, and the cap of
 * 100 headers.
 */
#include "corvane/http/response_head.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// Builds a head with count headers named x-h0, x-h1 and so on, each with the value v.
std::string head_with_headers(std::size_t count) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (std::size_t i = 0; i < count; ++i)
    head += "x-h" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

TEST(ResponseHead, ParsesStatusReasonHeadersAndLength) {
  // The space-padded length comes back as 12 and the tab-padded value as b, and the trailing body
  // bytes are not counted in head_len.
  const std::string head =
      "HTTP/1.1 206 Partial Content\r\nContent-Length:  12 \r\nX-Dup: a\r\nx-dup:\tb\t\r\nEmpty:\r\n\r\n";
  const HeadParse parse = parse_response_head(head + "body bytes");
  ASSERT_EQ(parse.verdict, HeadVerdict::Complete);
  EXPECT_EQ(parse.head.status, 206);
  EXPECT_EQ(parse.head.reason, "Partial Content");
  EXPECT_EQ(parse.head.head_len, head.size());
  const HeaderList expected = {{"content-length", "12"}, {"x-dup", "a"}, {"x-dup", "b"}, {"empty", ""}};
  EXPECT_EQ(parse.head.headers, expected);
}

TEST(ResponseHead, AcceptsTheLineFormsOfTheGrammar) {
  struct Case {
    std::string text;
    std::uint16_t status;
    std::string reason;
    std::size_t headers;
  };
  // Bare LF line ends are accepted alone or mixed with CRLF, and blank lines before the status
  // line are skipped. A missing or empty reason gives an empty one, and tabs and inner spaces
  // after the single separator are kept. Reasons with bytes outside ASCII parse but come back
  // empty, and 100 Continue is returned as a complete head.
  const Case cases[] = {
      {"HTTP/1.0 404 Not Found\n\n", 404, "Not Found", 0},
      {"HTTP/1.1 200 OK\nA: 1\r\nB: 2\n\r\n", 200, "OK", 2},
      {"\r\n\n\r\nHTTP/1.1 200 OK\r\n\r\n", 200, "OK", 0},
      {"HTTP/1.1 200\r\n\r\n", 200, "", 0},
      {"HTTP/1.1 200 \r\n\r\n", 200, "", 0},
      {"HTTP/1.1 200 \tspaced  reason \r\n\r\n", 200, "\tspaced  reason ", 0},
      {"HTTP/1.1 200 caf\xc3\xa9\r\n\r\n", 200, "", 0},
      {"HTTP/1.1 200 \xff\xfe\r\n\r\n", 200, "", 0},
      {"HTTP/1.1 100 Continue\r\n\r\n", 100, "Continue", 0},
      {"HTTP/1.1 200 OK\r\n!#$%&'*+-.^_`|~09azAZ: v\r\n\r\n", 200, "OK", 1},
  };
  for (const auto& c : cases) {
    const HeadParse parse = parse_response_head(c.text);
    ASSERT_EQ(parse.verdict, HeadVerdict::Complete) << c.text;
    EXPECT_EQ(parse.head.status, c.status) << c.text;
    EXPECT_EQ(parse.head.reason, c.reason) << c.text;
    EXPECT_EQ(parse.head.headers.size(), c.headers) << c.text;
    EXPECT_EQ(parse.head.head_len, c.text.size()) << c.text;
  }
}

TEST(ResponseHead, ValuesAreTrimmedUtf8) {
  const HeadParse parse = parse_response_head(
      "HTTP/1.1 200 OK\r\nX-Name: \xc2\xa0 caf\xc3\xa9 \xe2\x80\x83\r\nX-Raw: a \x80\r\n\r\n");
  EXPECT_EQ(parse.verdict, HeadVerdict::Malformed);  // 0x80 alone is not UTF-8
  // The multi-byte sequences on either side of the word are trimmed along with the ASCII spaces.
  const HeadParse good =
      parse_response_head("HTTP/1.1 200 OK\r\nX-Name: \xc2\xa0 caf\xc3\xa9 \xe2\x80\x83\r\n\r\n");
  ASSERT_EQ(good.verdict, HeadVerdict::Complete);
  EXPECT_EQ(good.head.headers.at(0).value, "caf\xc3\xa9");
}

TEST(ResponseHead, RefusesMalformedHeads) {
  // Refused here: any version but HTTP/1.0 or 1.1, and a lower-case protocol name. Also refused: a
  // status that is not exactly three digits after one space, control bytes in the reason, and a CR
  // not followed by LF. Header names that are empty, hold a space or hold a separator are refused,
  // as are lines without a colon, folded continuation lines, control bytes or CR in values, and
  // the last three byte sequences.
  const std::string cases[] = {
      "HTTP/2.0 200 OK\r\n\r\n",
      "HTTP/1.2 200 OK\r\n\r\n",
      "http/1.1 200 OK\r\n\r\n",
      "HTTP/1.1  200 OK\r\n\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 200OK\r\n\r\n",
      "HTTP/1.1 2x0 OK\r\n\r\n",
      "HTTP/1.1 200 O\x01K\r\n\r\n",
      "HTTP/1.1 200 O\x7fK\r\n\r\n",
      "HTTP/1.1 200 OK\rX\n\r\n",
      "HTTP/1.1 200 OK\r\n\rX",
      "\rHTTP/1.1 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nName : v\r\n\r\n",
      "HTTP/1.1 200 OK\r\nNa me: v\r\n\r\n",
      "HTTP/1.1 200 OK\r\n: v\r\n\r\n",
      "HTTP/1.1 200 OK\r\nNa(me: v\r\n\r\n",
      "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n",
      "HTTP/1.1 200 OK\r\n folded: v\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: 1\r\n\tcontinued\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: 1\r\n continued\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: x\x01y\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: x\x7fy\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: x\ry\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: \xed\xa0\x80\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: \xc0\xaf\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: \xf4\x90\x80\x80\r\n\r\n",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(parse_response_head(text).verdict, HeadVerdict::Malformed) << text;
  }
}

TEST(ResponseHead, EveryProperPrefixIsIncomplete) {
  const std::string head = "\r\nHTTP/1.1 200 OK\r\nContent-Type: text/plain\nX: caf\xc3\xa9\r\n\r\n";
  // Every shorter slice, including ones that split a CR from its LF or cut the value's last two
  // bytes apart, must be Incomplete rather than Malformed. Otherwise a streaming reader would
  // reject a head it has not yet fully received.
  for (std::size_t n = 0; n < head.size(); ++n) {
    EXPECT_EQ(parse_response_head(head.substr(0, n)).verdict, HeadVerdict::Incomplete) << n;
  }
  EXPECT_EQ(parse_response_head(head).verdict, HeadVerdict::Complete);
}

TEST(ResponseHead, HundredHeadersParseAndTheHundredFirstIsMalformed) {
  const HeadParse hundred = parse_response_head(head_with_headers(100));
  ASSERT_EQ(hundred.verdict, HeadVerdict::Complete);
  EXPECT_EQ(hundred.head.headers.size(), 100u);
  EXPECT_EQ(parse_response_head(head_with_headers(101)).verdict, HeadVerdict::Malformed);
  // The first byte of a 101st header already decides.
  std::string partial = head_with_headers(100);
  // Removing the closing CRLF leaves 100 complete header lines with nothing after them.
  partial.resize(partial.size() - 2);
  EXPECT_EQ(parse_response_head(partial + "x").verdict, HeadVerdict::Malformed);
}

}  // namespace
}  // namespace corvane::http
