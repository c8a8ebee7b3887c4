/*
 * Serves the built-in front-end files from a table of Brotli streams. A request URL is reduced to
 * a name, the name is tried as several keys, and the first entry that decompresses becomes the
 * answer, with a content type judged from both name and bytes. Script hashes and the plain copies
 * of injected scripts come from the same generated data.
 */
#include "app_manifest/frontend_assets.hpp"

#include <brotli/decode.h>

#include <memory>

#include "support/text.hpp"

namespace tavrin::app_manifest {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  constexpr std::size_t kBuffer = 4096;
  std::uint8_t buffer[kBuffer];
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // At most 4096 bytes are offered at a time; a stream of 10000 bytes goes in as 4096, 4096 and
    // 1808.
    std::size_t chunk = std::min(kBuffer, compressed.size() - offset);
    const std::uint8_t* next_in = compressed.data() + offset;
    std::size_t avail_in = chunk;
    // One input chunk can expand to far more than the buffer holds, so output is drained until the
    // decoder stops asking for room.
    do {
      std::uint8_t* next_out = buffer;
      std::size_t avail_out = kBuffer;
      result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                             &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), kBuffer - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Only the bytes the decoder consumed are counted, which lets the next test notice data left
    // over after the end of the stream.
    offset += chunk - avail_in;
    // Trailing bytes after a complete stream make the whole entry fail.
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return offset == compressed.size() ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (offset >= compressed.size()) return std::nullopt;  // truncated stream
  }
}

FrontendAssets FrontendAssets::built_in() {
  auto hashes = generated::script_hashes();
  return FrontendAssets(generated::compressed_assets(), {hashes.begin(), hashes.end()});
}

// The entries are a view, not a copy, so the table behind them must outlive this object.
FrontendAssets::FrontendAssets(std::span<const CompressedAsset> entries,
                               std::vector<std::string> script_hashes,
                               std::map<std::string, std::vector<std::string>> page_hashes)
    : entries_(entries),
      script_hashes_(std::move(script_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<std::string> FrontendAssets::get(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (key == entry.key) return brotli_decompress(entry.brotli);
  }
  return std::nullopt;
}

std::vector<std::string> FrontendAssets::csp_hashes(std::string_view html_key) const {
  std::vector<std::string> all = script_hashes_;
  if (auto it = page_hashes_.find(std::string(html_key)); it != page_hashes_.end()) {
    all.insert(all.end(), it->second.begin(), it->second.end());
  }
  return all;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Sixteen characters are enough, since the longer of the two openings, "<!doctype html", has
// fourteen.
bool looks_like_html(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' ||
                             body[i] == '\r' || body[i] == '\f')) {
    ++i;
  }
  std::string head(body.substr(i, 16));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

// The body is examined before the extension, so an HTML page sent in answer to a script's name is
// still labelled as HTML.
std::string content_type(std::string_view name, std::string_view body) {
  if (ends_with(name, ".svg")) return "image/svg+xml";
  if (looks_like_html(body)) return "text/html";
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  return "text/html";
}

// Table keys are looked up with a leading slash, which the names built in `resolve` normally lack.
std::string as_key(std::string candidate) {
  return candidate.starts_with('/') ? candidate : "/" + candidate;
}

}  // namespace

std::optional<platform::LocalResponse> FrontendAssets::resolve(std::string_view url) const {
  // Query and fragment play no part.
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  std::string_view path;
  // A URL of another origin, or the bare origin, leaves the path empty and so leads to the index
  // page.
  if (url.starts_with(kLocalOrigin) && url.size() > kLocalOrigin.size())
    path = url.substr(kLocalOrigin.size());
  if (path.ends_with('/')) path.remove_suffix(1);

  // Decoding comes after the query is cut off, so an encoded "%3F" stays part of the name.
  std::string name = support::utf8_lossy(support::percent_decode(path));
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }

  // The last candidate answers unknown paths with the index page; nothing is returned only when
  // that entry fails too.
  for (const std::string& candidate :
       {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    if (auto body = get(as_key(candidate))) {
      std::string type = content_type(name, *body);
      if (type == "text/html") *body = support::utf8_lossy(*body);
      return platform::LocalResponse{std::move(*body), std::move(type)};
    }
  }
  return std::nullopt;
}

// The view points into the generated data and needs no freeing; an unknown name gives an empty
// view.
std::string_view plain_script(std::string_view name) {
  for (const auto& plain : generated::plain_assets()) {
    if (name == plain.name) {
      return {reinterpret_cast<const char*>(plain.bytes.data()), plain.bytes.size()};
    }
  }
  return {};
}

}  // namespace tavrin::app_manifest
