/*
 * Turns a storage probe result into the storage command's output. storage_object builds a JSON
 * object of thirteen fields, with absent facts as null. storage_output either prints the whole
 * object compactly or picks out one field. run_storage refuses a path with a NUL, probes, and
 * formats the result; a probe failure becomes the filesystem error.
 */
#include "storage/storage_command.hpp"

#include <nlohmann/json.hpp>

#include "output/json_text.hpp"

namespace dravik::storage {

namespace {

// An empty optional becomes JSON null; otherwise the held value converts by nlohmann's usual
// rules, so a bool stays a boolean and a number stays a number.
template <typename T>
nlohmann::json optional_value(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::json storage_object(const corvane::fs::StorageInfo& info) {
  nlohmann::json object = nlohmann::json::object();
  object["schema_version"] = 1;
  object["probed_path"] = info.probed_path.string();
  object["mount_point"] =
      info.mount_point ? nlohmann::json(info.mount_point->string()) : nlohmann::json(nullptr);
  object["filesystem_type"] = info.filesystem_type;
  object["memory_backed"] = optional_value(info.memory_backed);
  object["available_bytes"] = info.available_bytes;
  object["available_inodes"] = optional_value(info.available_inodes);
  object["read_only"] = optional_value(info.read_only);
  object["noexec"] = optional_value(info.noexec);
  object["writable"] = optional_value(info.writable);
  object["private_directory"] = optional_value(info.private_directory);
  object["system_protected"] = optional_value(info.system_protected);
  object["effective_uid"] = optional_value(info.effective_uid);
  return object;
}

std::string storage_output(const corvane::fs::StorageInfo& info, const std::optional<std::string>& field) {
  const nlohmann::json object = storage_object(info);
  if (!field) return output::json_compact(object) + "\n";
  const auto found = object.find(*field);
  // An unknown field name and a field whose fact is null both print "unknown", for example a probe
  // that found no mount point.
  if (found == object.end() || found->is_null()) return "unknown\n";
  // A string is printed as its bytes, unquoted and unescaped; only the JSON form replaces bad UTF-8.
  if (found->is_string()) return found->get<std::string>() + "\n";
  return output::json_compact(*found) + "\n";
}

cli::CommandResult<std::string> run_storage(std::string_view path, const std::optional<std::string>& field) {
  // A path with an embedded NUL cannot be handed to the system whole, so it is refused as a
  // filesystem error before any probe.
  if (path.find('\0') != std::string_view::npos) return cli::refuse(cli::kFilesystemError);
  const auto info = corvane::fs::probe_storage(std::filesystem::path(std::string(path)));
  if (!info) return cli::refuse(cli::kFilesystemError);
  return storage_output(*info, field);
}

}  // namespace dravik::storage
