/*
 * Checks and converts the small texts that pass between the bridge and Zotero: a response header,
 * an attachment's file URL, an item key, a content type. The functions share no state and report
 * failure through their result, as an empty optional, an error or false. validate_attachment_key
 * refuses a malformed key, whereas encode_path_segment takes any bytes and makes them fit for a
 * request path.
 */
#include "zotero/item_utilities.hpp"

#include "support/text.hpp"
#include "support/url.hpp"

namespace tavrin::zotero {

using support::unexpected;

std::optional<std::string> header_string(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (!support::equals_ignoring_ascii_case(key, name)) continue;
    for (const unsigned char c : value) {
      // The first header of that name decides: a bad byte in it ends the search, and a later one
      // of the same name is not tried.
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

support::Expected<std::string> file_url_to_path(std::string_view text) {
  const auto trimmed = support::trim_white_space(text);
  auto parsed = support::url::parse_url(trimmed);
  if (!parsed) return unexpected(std::string("Zotero 返回了无效的附件地址。"));
  if (parsed->scheme() != "file") return unexpected(std::string("Zotero 附件不是本地文件。"));
  // An escaped "/" or NUL inside one segment would name a different file than the URL
  // shows, so such a URL is refused rather than decoded.
  std::string_view path = parsed->path();
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    const std::string decoded = support::percent_decode(segment);
    // The path was split at its literal slashes already, so a slash found here can only have come
    // from "%2F".
    if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos) {
      return unexpected(std::string("无法解析 Zotero 附件路径。"));
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  auto local = support::url::file_url_to_path(*parsed);
  if (!local) return unexpected(std::string("无法解析 Zotero 附件路径。"));
  return std::move(*local);
}

support::Status validate_attachment_key(std::string_view key) {
  bool ok = key.size() == 8;
  for (const char c : key) {
    // Lower-case letters fail too: "ABCD1234" passes, "abcd1234" does not.
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) ok = false;
  }
  if (!ok) return unexpected(std::string(kInvalidKeyText));
  return {};
}

bool is_pdf_attachment(const ZoteroApiData& data) {
  if (data.itemType != "attachment") return false;
  // The content type has to match whole; one with parameters after it counts only if the filename
  // ends in ".pdf".
  if (support::equals_ignoring_ascii_case(data.contentType, "application/pdf")) return true;
  const std::string lower = support::ascii_lowercase(data.filename);
  return lower.size() >= 4 && lower.ends_with(".pdf");
}

std::string encode_path_segment(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  for (const unsigned char c : key) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High four bits first, then the low four: "." is 0x2E and becomes "%2E".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace tavrin::zotero
