#pragma once
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_manifest/frontend_assets_data.hpp"
#include "platform/app.hpp"

namespace tavrin::app_manifest {

// The program's origin for its own pages.
inline constexpr std::string_view kLocalOrigin = "tavrin://localhost";

// The read-only table of built-in files: key to Brotli bytes. Each lookup decompresses afresh.
class FrontendAssets {
 public:
  static FrontendAssets built_in();
  FrontendAssets(std::span<const CompressedAsset> entries, std::vector<std::string> script_hashes,
                 std::map<std::string, std::vector<std::string>> page_hashes = {});

  // The plain bytes of `key`, or nothing when absent or when its stream does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  // Answers a request on the local scheme: the bytes and their content type, or not found.
  std::optional<platform::LocalResponse> resolve(std::string_view url) const;
  // The global script hashes followed by the page's own.
  std::vector<std::string> csp_hashes(std::string_view html_key) const;
  std::size_t size() const { return entries_.size(); }
  std::span<const CompressedAsset> entries() const { return entries_; }

 private:
  std::span<const CompressedAsset> entries_;
  std::vector<std::string> script_hashes_;
  std::map<std::string, std::vector<std::string>> page_hashes_;
};

// Decompresses a Brotli stream through 4 KiB buffers; nothing on a corrupt or truncated stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// The plain copy of a built-in script that the shell injects, byte for byte the table's entry.
std::string_view plain_script(std::string_view name);

}  // namespace tavrin::app_manifest
