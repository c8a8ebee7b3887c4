#pragma once
// The built-in pages as the build compiled them (see tools/embed_assets.cpp).
#include <span>

namespace tavrin::app_manifest {

struct CompressedAsset {
  const char* key;  // "/" followed by the path under desktop/shell
  std::span<const unsigned char> brotli;
};

struct PlainAsset {
  const char* name;
  std::span<const unsigned char> bytes;
};

namespace generated {
std::span<const CompressedAsset> compressed_assets();
std::span<const char* const> script_hashes();
std::span<const PlainAsset> plain_assets();
}  // namespace generated

}  // namespace tavrin::app_manifest
