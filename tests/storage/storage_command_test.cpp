/*
 * Checks storage_output, which renders a StorageInfo either as one JSON line or, given a field
 * name, as that field's text alone. JSON keys come out sorted. Facts that were never set print as
 * null, except filesystem_type, which prints "unknown", and available_bytes, which prints 0.
 * private_directory and system_protected print as null or "unknown" in every case here.
 */
#include "storage/storage_command.hpp"

#include <gtest/gtest.h>

namespace dravik::storage {
namespace {

corvane::fs::StorageInfo full_info() {
  corvane::fs::StorageInfo info;
  // The backslash is escaped to two in the JSON form but printed as one in the text form.
  info.probed_path = "/srv/C:\\data";
  info.mount_point = "/srv";
  info.filesystem_type = "ext4";
  info.memory_backed = false;
  // The largest 64-bit unsigned value, showing that the number is printed exactly.
  info.available_bytes = 18446744073709551615u;
  info.available_inodes = 12;
  info.read_only = false;
  info.noexec = true;
  info.writable = true;
  info.effective_uid = 1000;
  return info;
}

TEST(StorageOutput, JsonObjectKeysSortedAbsentFactsNull) {
  EXPECT_EQ(storage_output(full_info(), {}),
            "{\"available_bytes\":18446744073709551615,\"available_inodes\":12,\"effective_uid\":1000,"
            "\"filesystem_type\":\"ext4\",\"memory_backed\":false,\"mount_point\":\"/srv\",\"noexec\":true,"
            "\"private_directory\":null,\"probed_path\":\"/srv/C:\\\\data\",\"read_only\":false,"
            "\"schema_version\":1,\"system_protected\":null,\"writable\":true}\n");
  corvane::fs::StorageInfo bare;
  bare.probed_path = "/x";
  EXPECT_EQ(storage_output(bare, {}),
            "{\"available_bytes\":0,\"available_inodes\":null,\"effective_uid\":null,\"filesystem_type\":"
            "\"unknown\","
            "\"memory_backed\":null,\"mount_point\":null,\"noexec\":null,\"private_directory\":null,"
            "\"probed_path\":\"/x\",\"read_only\":null,\"schema_version\":1,\"system_protected\":null,"
            "\"writable\":null}\n");
}

TEST(StorageOutput, GetFormPrintsEachFieldAsText) {
  corvane::fs::StorageInfo info = full_info();
  // 0xff is not valid UTF-8, and the text form passes it through unchanged.
  info.mount_point = "/mnt/\xff";
  const std::pair<const char*, const char*> cases[] = {
      {"schema_version", "1\n"},
      {"probed_path", "/srv/C:\\data\n"},
      {"mount_point", "/mnt/\xff\n"},
      {"filesystem_type", "ext4\n"},
      {"memory_backed", "false\n"},
      {"available_bytes", "18446744073709551615\n"},
      {"available_inodes", "12\n"},
      {"read_only", "false\n"},
      {"noexec", "true\n"},
      {"writable", "true\n"},
      {"private_directory", "unknown\n"},
      {"system_protected", "unknown\n"},
      {"effective_uid", "1000\n"},
  };
  for (const auto& [field, text] : cases)
    EXPECT_EQ(storage_output(info, std::string(field)), text) << field;
  // The JSON form replaces the byte that is not UTF-8 instead of failing.
  EXPECT_NE(storage_output(info, {}).find("\"mount_point\":\"/mnt/\xEF\xBF\xBD\""), std::string::npos);
}

}  // namespace
}  // namespace dravik::storage
