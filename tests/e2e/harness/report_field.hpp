#pragma once
// Checked reads of what a test waited for. A wait that never saw its case answers a stand-in
// ({"missing": name}, an empty object, null), and operator[] on a const json that lacks the key
// is undefined behaviour: these fail the test where they are called, naming the case, and read
// as null.
#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <source_location>
#include <string>
#include <string_view>

namespace tavrin::e2e {

// `report[key]` of the case `name`.
inline const nlohmann::json& field(const nlohmann::json& report, const std::string& key,
                                   std::string_view name,
                                   std::source_location at = std::source_location::current()) {
  static const nlohmann::json none;
  if (report.is_object()) {
    if (auto it = report.find(key); it != report.end()) return *it;
  }
  ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line()))
      << name << ": no \"" << key << "\" in " << report.dump().substr(0, 2000);
  return none;
}

// `report[index]` of the case `name`, for an array.
inline const nlohmann::json& field(const nlohmann::json& report, std::size_t index,
                                   std::string_view name,
                                   std::source_location at = std::source_location::current()) {
  static const nlohmann::json none;
  if (report.is_array() && index < report.size()) return report[index];
  ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line()))
      << name << ": no [" << index << "] in " << report.dump().substr(0, 2000);
  return none;
}

// What `path` ("/states/0/open") points to in the report of the case `name`.
inline const nlohmann::json& field(const nlohmann::json& report,
                                   const nlohmann::json::json_pointer& path, std::string_view name,
                                   std::source_location at = std::source_location::current()) {
  static const nlohmann::json none;
  if (report.contains(path)) return report.at(path);
  ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line()))
      << name << ": nothing at " << path.to_string() << " in " << report.dump().substr(0, 2000);
  return none;
}

}  // namespace tavrin::e2e
