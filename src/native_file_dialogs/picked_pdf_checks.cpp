/*
 * Decides whether a picked location is an acceptable PDF and gathers the facts an authorization is
 * built from. A location is first reduced to a local path, then inspect_local_pdf resolves it,
 * checks extension and file type, and records size, time, device and inode. The remaining
 * functions are stateless helpers on paths and times.
 */
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "native_file_dialogs/local_files.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace tavrin::native_file_dialogs {

// Saturates instead of wrapping: times before 1970 give 0 and times too large give the maximum. 1
// s and 500'000'000 ns give 1500; part milliseconds are dropped.
std::uint64_t modified_millis(std::int64_t seconds, std::int64_t nanos) {
  if (seconds < 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const auto s = static_cast<std::uint64_t>(seconds);
  // Tested before the multiplication, which would otherwise wrap around unnoticed.
  if (s > kMax / 1000) return kMax;
  const std::uint64_t ms = s * 1000;
  const auto extra = static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos / 1'000'000);
  return ms > kMax - extra ? kMax : ms + extra;
}

bool has_pdf_extension(const fs::path& path) { return has_pdf_name(path.filename().native()); }

// The name's last "." is not its first byte and is followed by exactly "pdf" in any ASCII letter
// case. OR-ing 0x20 folds exactly the two cases of each of these three letters.
bool has_pdf_name(std::string_view name) {
  const std::size_t n = name.size();
  return n > 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'p' &&
         (name[n - 2] | 0x20) == 'd' && (name[n - 1] | 0x20) == 'f';
}

// The root is skipped, and "." and ".." do not count as hidden: "/home/u/.cache/a.pdf" is hidden,
// "../a.pdf" is not.
bool has_hidden_component(const fs::path& path) {
  for (const auto& part : path.relative_path()) {
    const std::string& s = part.native();
    if (s.empty() || s == "." || s == "..") continue;
    if (s.front() == '.') return true;
  }
  return false;
}

// Compares component by component, so "a/b" sorts before "a.b", although as plain strings "."
// comes before "/". A path that is a prefix of the other sorts first, and equal paths give false,
// as a sort needs.
bool path_less(const fs::path& a, const fs::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    // std::string compares its chars as unsigned bytes.
    const int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
  }
  return ia == a.end() && ib != b.end();
}

// A ready path wins; the URL is parsed only without one, and an unparsable URL and one that is not
// a file URL get the same message.
Expected<fs::path> file_path_to_path_buf(const platform::ChosenLocation& location) {
  if (location.path) return *location.path;
  constexpr const char* kNotLocal = "所选位置不是本地文件路径。";
  const auto url = support::url::parse_url(location.url);
  if (!url) return unexpected(std::string(kNotLocal));
  const auto path = support::url::file_url_to_path(*url);
  if (!path) return unexpected(std::string(kNotLocal));
  return fs::path(*path);
}

Expected<InspectedLocalFile> inspect_local_pdf(fs::path path) {
  std::error_code ec;
  // Links are resolved first, so the checks below see the real file: a link "x.pdf" to "notes.txt"
  // is refused.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return unexpected("无法访问所选 PDF：" + os_error_text(ec));
  if (!has_pdf_extension(canonical)) return unexpected(std::string("所选文件不是 PDF。"));
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) {
    return unexpected("无法读取所选 PDF 信息：" + os_error_text(last_os_error()));
  }
  if (!S_ISREG(st.st_mode)) return unexpected(std::string("所选位置不是文件。"));
  std::string name = canonical.filename().string();
  // The name is later written into a JSON reply, which needs valid UTF-8.
  if (name.empty() || !support::is_valid_utf8(name)) {
    return unexpected(std::string("无法识别所选 PDF 文件名。"));
  }
  InspectedLocalFile file;
  file.path = std::move(canonical);
  file.name = std::move(name);
  file.size = static_cast<std::uint64_t>(st.st_size);
  file.last_modified_millis = modified_millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  file.device = static_cast<std::uint64_t>(st.st_dev);
  file.inode = static_cast<std::uint64_t>(st.st_ino);
  return file;
}

}  // namespace tavrin::native_file_dialogs
