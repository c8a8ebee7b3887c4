// The "candidates" argument of match_zotero_papers, as the page sends it. The reader's answer,
// candidates or reason, must be what the reading rules, stated here on the parsed value, give;
// and matching must refuse exactly the lists of more than 100 candidates, before anything else.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fuzzing.hpp"
#include "platform/headless/headless_app.hpp"
#include "support/strict_json.hpp"
#include "zotero/local_api.hpp"
#include "zotero/paper_matching.hpp"
#include "zotero/zotero.hpp"

namespace zotero = tavrin::zotero;
namespace platform = tavrin::platform;
using nlohmann::json;
using tavrin::fuzzing::require;
using tavrin::support::json::invalid_type_text;

namespace {

struct Outcome {
  std::vector<zotero::TavrinPaperHash> candidates;
  std::optional<std::string> reason;  // set when the argument is refused
};

// The reason one candidate is refused, or nothing. A parsed object iterates its members by name,
// so of the three known ones "md5" is met first, then "paperId", then "sha1".
std::optional<std::string> refusal_of(const json& value, zotero::TavrinPaperHash& out) {
  const std::tuple<const char*, std::string*> fields[] = {
      {"paperId", &out.paperId}, {"md5", &out.md5}, {"sha1", &out.sha1}};
  if (value.is_object()) {
    for (const char* key : {"md5", "paperId", "sha1"}) {
      const auto it = value.find(key);
      if (it != value.end() && !it->is_string()) return invalid_type_text(*it, "a string");
    }
    for (const auto& [key, field] : fields) {
      const auto it = value.find(key);
      if (it == value.end()) return "missing field `" + std::string(key) + "`";
      *field = it->get<std::string>();
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < 3; ++i) {
      if (!value[i].is_string()) return invalid_type_text(value[i], "a string");
      *std::get<1>(fields[i]) = value[i].get<std::string>();
    }
    if (value.size() > 3) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected fewer elements in array";
    }
    if (value.size() < 3) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected struct TavrinPaperHash with 3 elements";
    }
    return std::nullopt;
  }
  return invalid_type_text(value, "struct TavrinPaperHash");
}

Outcome expected_outcome(const json& value) {
  if (!value.is_array()) return {{}, invalid_type_text(value, "a sequence")};
  Outcome outcome;
  for (const auto& element : value) {
    zotero::TavrinPaperHash candidate;
    if (auto reason = refusal_of(element, candidate)) return {{}, std::move(reason)};
    outcome.candidates.push_back(std::move(candidate));
  }
  return outcome;
}

bool same(const zotero::TavrinPaperHash& a, const zotero::TavrinPaperHash& b) {
  return std::tie(a.paperId, a.md5, a.sha1) == std::tie(b.paperId, b.md5, b.sha1);
}

// Matching never gets as far as a request: the address has a scheme the client refuses.
platform::App& app() {
  // libcurl and its TLS layer are set up here, on the fuzzer's thread, before any match: set up
  // on the run time's worker instead, that thread's TLS error state outlives the TLS layer's
  // clean-up at exit and is reported as a leak.
  [[maybe_unused]] static const bool client_ready =
      zotero::zotero_client(zotero::ZoteroEndpoint::at("http://127.0.0.1:9")).has_value();
  static const auto instance = std::make_unique<platform::headless::HeadlessApp>(
      platform::AppConfig{"cn.tavrin.desktop", "Tavrin", {}, {}}, platform::Handlers{},
      platform::ProcessInfo{},
      platform::resolve_user_paths("cn.tavrin.desktop",
                                   [](const std::string&) { return std::nullopt; }),
      std::make_shared<platform::Runtime>(1, 1));
  return *instance;
}

void check_limit(const std::vector<zotero::TavrinPaperHash>& read) {
  if (read.empty()) return;
  static const auto endpoint = zotero::ZoteroEndpoint::at("tavrin-fuzz://127.0.0.1:9");
  zotero::AttachmentHashCache cache;
  std::vector<zotero::TavrinPaperHash> list;
  while (list.size() < zotero::kMaxCandidates) list.push_back(read[list.size() % read.size()]);
  const std::string refusal = "单次最多匹配当前页 100 篇文献。";
  const auto at_limit =
      app().runtime().block_on(zotero::match_papers(app(), endpoint, list, cache));
  require(at_limit.has_value() ? at_limit->empty() : at_limit.error() != refusal,
          "100 candidates are matched");
  list.push_back(read.front());
  const auto over = app().runtime().block_on(zotero::match_papers(app(), endpoint, list, cache));
  require(!over.has_value() && over.error() == refusal, "101 candidates are refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = tavrin::fuzzing::parse_whole_text(tavrin::fuzzing::text_of(data, size));
  if (value.is_discarded()) return 0;
  const auto got = zotero::read_candidates(value);
  const auto want = expected_outcome(value);
  if (want.reason) {
    require(!got.has_value() && got.error() == *want.reason, "the reason is the rules' reason");
    return 0;
  }
  require(got.has_value() && got->size() == want.candidates.size(), "every candidate is read");
  for (std::size_t i = 0; i < got->size(); ++i) {
    require(same((*got)[i], want.candidates[i]), "candidates are kept exactly as sent");
  }
  check_limit(*got);
  return 0;
}
