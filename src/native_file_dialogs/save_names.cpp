/*
 * Builds the file names used in saving: a cleaned suggestion for the user, and hidden names for
 * staging and backup files beside the target. Both paths end in a cut by bytes that keeps UTF-8
 * characters whole. The functions only compute names and touch no file.
 */
#include "native_file_dialogs/local_files.hpp"
#include "support/text.hpp"

namespace tavrin::native_file_dialogs {

namespace {

// The longest prefix of at most `max` bytes that ends at a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte left out; while it continues a character, the cut moves back.
  // Cutting the two bytes of "é" to 1 gives an empty string.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool is_replaced_ascii(unsigned char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

std::string_view trim_dots_and_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == '.' || text.front() == ' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Replacement comes before trimming, and the length cuts come last. " a/b?.pdf. " becomes
// "a_b_.pdf", while "..." is trimmed to nothing and gets the fallback name.
std::string sanitize_suggested_name(std::string_view name) {
  const std::string_view trimmed = support::trim_white_space(name);
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (is_replaced_ascii(c)) {
      cleaned.push_back('_');
    } else if (c == 0xC2 && i + 1 < trimmed.size() &&
               static_cast<unsigned char>(trimmed[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F) {
      cleaned.push_back('_');  // the C1 controls, U+0080 to U+009F
      // Skips the second byte, so a two-byte control becomes one underscore.
      ++i;
    } else {
      cleaned.push_back(static_cast<char>(c));
    }
  }
  std::string_view kept = trim_dots_and_spaces(cleaned);
  if (kept.empty()) kept = kFallbackName;
  kept = support::cut_code_points(kept, kSuggestedNameMaxChars);
  // A file name holds at most 255 bytes; 180 characters of three bytes each would not fit.
  return std::string(cut_bytes(kept, kMaxFileNameBytes));
}

std::string target_name_for_hidden_files(const fs::path& target) {
  std::string name = target.filename().string();
  if (name.empty() || !support::is_valid_utf8(name)) return kFallbackName;
  return name;
}

// The suffix is kept whole and the name gives way. With a limit of 255 and a suffix of 40 bytes,
// 214 remain for the name: 1 + 214 + 40 = 255.
std::string hidden_name(const std::string& name, const std::string& suffix) {
  // An overlong suffix leaves no room; subtracting anyway would wrap the unsigned value.
  const std::size_t room =
      suffix.size() + 1 >= kMaxFileNameBytes ? 0 : kMaxFileNameBytes - 1 - suffix.size();
  return "." + std::string(cut_bytes(name, room)) + suffix;
}

// Placed in the target's own folder so that the final rename stays within one directory. The
// attempt number gives the same token a fresh name.
fs::path staging_path(const fs::path& target, const std::string& token, int attempt) {
  return target.parent_path() /
         hidden_name(target_name_for_hidden_files(target),
                     ".tavrin-" + token + "-" + std::to_string(attempt) + ".part");
}

}  // namespace tavrin::native_file_dialogs
