#pragma once
// The `storage` command: the facts of the storage location that holds a path, from the runtime's storage
// probe, as one JSON object (keys sorted) or as the text of one field.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/command_error.hpp"
#include "corvane/fs/storage_probe.hpp"

namespace dravik::storage {

inline constexpr std::array<std::string_view, 13> kStorageFields = {
    "schema_version",    "probed_path",      "mount_point",  "filesystem_type", "memory_backed",
    "available_bytes",   "available_inodes", "read_only",    "noexec",          "writable",
    "private_directory", "system_protected", "effective_uid"};

// The storage object: every field of kStorageFields, absent facts as null.
nlohmann::json storage_object(const corvane::fs::StorageInfo& info);

// The text the command prints for a probe result: the compact object (ill-formed UTF-8 replaced) without
// a field, or the field's value: "unknown" for null, a string's bytes unquoted, a number or a boolean as
// JSON text. A line feed follows.
std::string storage_output(const corvane::fs::StorageInfo& info, const std::optional<std::string>& field);

// The whole command: any probe failure is "filesystem" (12).
cli::CommandResult<std::string> run_storage(std::string_view path, const std::optional<std::string>& field);

}  // namespace dravik::storage
