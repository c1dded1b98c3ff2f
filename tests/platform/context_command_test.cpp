/*
 * Tests context_output, which renders a PlatformFacts value in the human, sh, json and
 * single-field forms, and quote_for_sh, which escapes text for a single-quoted shell word. The
 * text forms carry each fact's bytes unchanged. The JSON form keeps the facts in declaration
 * order, escapes them, and writes null for missing memory.
 */
#include "platform/context_command.hpp"

#include <gtest/gtest.h>

namespace dravik::platform {
namespace {

// The field order is os, os_version, device, package_manager, arch, libc, init, memory_total_mb,
// as the expected outputs confirm.
const PlatformFacts kFacts{"linux", "6.1.0", "linux", "apt", "x86_64", "glibc", "systemd", 15890};

TEST(ContextOutput, HumanForm) {
  EXPECT_EQ(context_output(kFacts, "human", {}, "/usr/bin/dravik"),
            "os=linux\nos_version=6.1.0\ndevice=linux\npackage_manager=apt\narch=x86_64\nlibc=glibc\n"
            "init=systemd\nmemory_total_mb=15890\n");
}

// The sh form adds DRAVIK_BIN from the last argument, escaped with quote_for_sh, and DRAVIK_APP,
// which is empty here.
TEST(ContextOutput, ShForm) {
  EXPECT_EQ(
      context_output(kFacts, "sh", {}, "/opt/it's/dravik"),
      "DRAVIK_OS='linux'\nDRAVIK_OS_VERSION='6.1.0'\nDRAVIK_DEVICE='linux'\nDRAVIK_PACKAGE_MANAGER='apt'\n"
      "DRAVIK_ARCH='x86_64'\nDRAVIK_LIBC='glibc'\nDRAVIK_INIT='systemd'\nDRAVIK_MEMORY_TOTAL_MB='15890'\n"
      "DRAVIK_BIN='/opt/it'\\''s/dravik'\nDRAVIK_APP=''\n");
}

// Keys follow the fact order rather than the sorted order of json_compact.
TEST(ContextOutput, JsonFormKeepsFactOrder) {
  EXPECT_EQ(context_output(kFacts, "json", {}, ""),
            "{\"os\":\"linux\",\"os_version\":\"6.1.0\",\"device\":\"linux\",\"package_manager\":\"apt\","
            "\"arch\":\"x86_64\",\"libc\":\"glibc\",\"init\":\"systemd\",\"memory_total_mb\":15890}\n");
}

TEST(ContextOutput, MissingMemoryAndOddText) {
  PlatformFacts facts = kFacts;
  facts.memory_total_mb.reset();
  // Quotes and a byte that is not UTF-8 check how each form escapes or keeps them.
  facts.init = "my \"init\"\xff";
  EXPECT_EQ(context_output(facts, "json", {}, ""),
            "{\"os\":\"linux\",\"os_version\":\"6.1.0\",\"device\":\"linux\",\"package_manager\":\"apt\","
            "\"arch\":\"x86_64\",\"libc\":\"glibc\",\"init\":\"my \\\"init\\\"\xEF\xBF\xBD\","
            "\"memory_total_mb\":null}\n");
  // A missing memory total is null in JSON but the word "unknown" in the text forms.
  EXPECT_EQ(context_output(facts, "field", "memory_total_mb", ""), "unknown\n");
  // The text forms carry the bytes as they are.
  EXPECT_EQ(context_output(facts, "field", "init", ""), "my \"init\"\xff\n");
  EXPECT_NE(context_output(facts, "human", {}, "").find("\nmemory_total_mb=unknown\n"), std::string::npos);
}

TEST(ContextOutput, FieldForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"os", "linux\n"},    {"os_version", "6.1.0\n"}, {"device", "linux\n"}, {"package_manager", "apt\n"},
      {"arch", "x86_64\n"}, {"libc", "glibc\n"},       {"init", "systemd\n"}, {"memory_total_mb", "15890\n"},
  };
  for (const auto& [field, text] : cases)
    EXPECT_EQ(context_output(kFacts, "field", field, ""), text) << field;
}

// Only single quotes are rewritten, as '\'' each. The caller wraps the result in single quotes,
// and inside those $, backticks, double quotes and backslashes have no special meaning.
TEST(QuoteForSh, OnlyQuotesChange) {
  EXPECT_EQ(quote_for_sh(""), "");
  EXPECT_EQ(quote_for_sh("plain $HOME `x` \"q\" \\"), "plain $HOME `x` \"q\" \\");
  EXPECT_EQ(quote_for_sh("'"), "'\\''");
  // Each of the two quotes becomes the four bytes '\'' and the letters are kept.
  EXPECT_EQ(quote_for_sh("a''b"), "a'\\'''\\''b");
}

}  // namespace
}  // namespace dravik::platform
