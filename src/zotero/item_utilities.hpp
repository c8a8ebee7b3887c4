#pragma once
// Small pure pieces of the bridge: header text, attachment file URLs, key checks, PDF test.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.hpp"
#include "zotero/api_records.hpp"

namespace tavrin::zotero {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of the header (name without regard to case) when every byte is a TAB or
// printable ASCII; nothing otherwise.
std::optional<std::string> header_string(const HeaderList& headers, std::string_view name);

// The local path of a file URL that Zotero answered, or the user-facing failure text.
support::Expected<std::string> file_url_to_path(std::string_view text);

// Exactly 8 bytes of 0-9 and A-Z.
support::Status validate_attachment_key(std::string_view key);

bool is_pdf_attachment(const ZoteroApiData& data);

// A key as it may stand in a request path: every byte but letters, digits, "-", "_" and "~"
// escaped, dots included, so that no key can form a dot segment.
std::string encode_path_segment(std::string_view key);

inline constexpr std::string_view kInvalidKeyText = "Zotero 附件标识无效。";

}  // namespace tavrin::zotero
