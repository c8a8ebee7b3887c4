/*
 * Turns the manifest's bytes into checked fields, or into one sentence about the first fault
 * found. The bytes are gone through several times: a depth-limited parse that keeps the whole
 * tree, a scan of the text for repeated members, and a strict read into typed fields. Size and
 * depth are tested first, so the later passes work on bounded input. This platform's entry is then
 * checked by itself, and a manifest without one is still valid, with no download.
 */
#include "updates/update_manifest.hpp"

#include "support/json_members.hpp"
#include "support/strict_json.hpp"
#include "support/url.hpp"

namespace tavrin::updates {
namespace {

using support::Expected;
using support::unexpected;
namespace json = support::json;

// Deeper values are refused before they are built: nothing below needs them, and a deep tree
// would cost a deep recursion when it is freed.
constexpr int kMaxDepth = 32;

// `platforms` stays as plain JSON so that other platforms' entries need not have the shape of
// PlatformFields.
struct ManifestFields {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<nlohmann::json> platforms;
};

struct PlatformFields {
  std::string url;
  std::string signature;
};

// The schema is built on the first call and shared afterwards; C++ makes the initialisation of a
// local static thread-safe.
const json::Schema<ManifestFields>& manifest_schema() {
  static const json::Schema<ManifestFields> schema =
      json::StructSchema<ManifestFields>("UpdateManifest")
          .field("version", &ManifestFields::version)
          .field("notes", &ManifestFields::notes)
          .field("pub_date", &ManifestFields::pub_date)
          .field("platforms", &ManifestFields::platforms)
          .schema();
  return schema;
}

const json::Schema<PlatformFields>& platform_schema() {
  static const json::Schema<PlatformFields> schema =
      json::StructSchema<PlatformFields>("PlatformDownload")
          .field("url", &PlatformFields::url)
          .field("signature", &PlatformFields::signature)
          .schema();
  return schema;
}

// The text passed in continues the sentence: "it is not JSON" becomes "the update manifest is not
// valid: it is not JSON".
std::string fault(const std::string& what) { return "the update manifest is not valid: " + what; }

Expected<nlohmann::json> parse_shallow(std::string_view bytes) {
  bool too_deep = false;
  nlohmann::json::parser_callback_t guard = [&](int depth, nlohmann::json::parse_event_t,
                                                nlohmann::json&) {
    // The outermost value has depth 0, so a value inside 32 containers passes and one inside 33
    // sets the flag. From then on the callback refuses whatever it is shown, so nothing more is
    // kept.
    if (depth > kMaxDepth) too_deep = true;
    return !too_deep;
  };
  // The last argument turns exceptions off; a syntax error gives a discarded value instead.
  auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), guard, false);
  // Tested before is_discarded(), because refusing values in the callback can discard the result
  // too, and a deep manifest would then be reported as not being JSON.
  if (too_deep) return unexpected(fault("it is nested more than 32 levels deep"));
  if (value.is_discarded()) return unexpected(fault("it is not JSON"));
  return value;
}

// The first listed member that a JSON object text names twice; nlohmann's reader keeps the last
// silently, so a manifest could say one thing to one reader and another to the next.
std::optional<std::string> repeated_member(std::string_view object,
                                           std::initializer_list<std::string_view> listed) {
  auto members = json::object_members(object);
  // Text that is not an object has no members to repeat; the type checks report it.
  if (!members) return std::nullopt;
  for (auto key : listed) {
    int seen = 0;
    for (const auto& m : *members) seen += m.key == key;
    // The order of `listed` decides which name is reported, not the order in the text: with both
    // "url" and "signature" doubled, "url" is named.
    if (seen > 1) return std::string(key);
  }
  return std::nullopt;
}

// A listed member given twice, at any level, as the fault that says which.
std::optional<std::string> repeated_listed_member(std::string_view bytes) {
  auto duplicate = [](const std::string& key) { return "duplicate field `" + key + "`"; };
  // The last three names are not in manifest_schema(), so the strict read does not cover them.
  // They are listed here because `raw` keeps just one value of a repeated member.
  if (auto key = repeated_member(bytes, {"version", "notes", "pub_date", "platforms", "policy",
                                         "minimumSupportedVersion", "mandatory"}))
    return fault(duplicate(*key));
  // The nested levels are found in the text again, since the parsed tree no longer shows repeats.
  // A missing level ends the search without a fault.
  auto top = json::object_members(bytes);
  const json::Member* platforms = top ? json::find_member(*top, "platforms") : nullptr;
  if (!platforms) return std::nullopt;
  if (auto key = repeated_member(platforms->value, {kUpdatePlatform}))
    return fault("\"platforms\": " + duplicate(*key));
  auto entries = json::object_members(platforms->value);
  const json::Member* entry = entries ? json::find_member(*entries, kUpdatePlatform) : nullptr;
  if (!entry) return std::nullopt;
  if (auto key = repeated_member(entry->value, {"url", "signature"}))
    return fault("the download for " + std::string(kUpdatePlatform) + ": " + duplicate(*key));
  return std::nullopt;
}

Expected<PlatformDownload> read_platform(const nlohmann::json& entry) {
  const std::string where = "the download for " + std::string(kUpdatePlatform);
  auto fields = json::read_json_value(entry, platform_schema());
  if (!fields) return unexpected(fault(where + ": " + fields.error()));
  auto url = support::url::parse_url(fields->url);
  // An https address without a host is refused along with other schemes and text that does not
  // parse.
  if (!url || url->scheme() != "https" || !url->host() || url->host()->empty())
    return unexpected(
        fault(where + " has the address \"" + fields->url + "\", which is not an https URL"));
  auto signature = minisign::read_signature(fields->signature);
  if (!signature) return unexpected(fault(where + ": " + signature.error()));
  // The stored address is the parsed URL's own text, while the fault above quotes what the
  // manifest wrote. The signature text is moved only after it has been read.
  return PlatformDownload{std::string(url->href()), std::move(fields->signature),
                          std::move(*signature)};
}

}  // namespace

Expected<UpdateManifest> read_update_manifest(std::string_view bytes) {
  // A manifest of exactly 1048576 bytes is still accepted.
  if (bytes.size() > kManifestByteLimit) return unexpected(fault("it is larger than 1 MiB"));
  auto raw = parse_shallow(bytes);
  if (!raw) return unexpected(std::move(raw).error());
  if (!raw->is_object()) return unexpected(fault("it is not a JSON object"));
  // Runs before the strict read so that a repeat inside "platforms" is reported with its place.
  if (auto repeated = repeated_listed_member(bytes)) return unexpected(std::move(*repeated));
  // Read again strictly: types, a required version, and no member given twice.
  auto fields = json::read_json(bytes, manifest_schema());
  if (!fields) return unexpected(fault(fields.error()));
  auto semver = support::SemVer::parse(fields->version);
  if (!semver)
    return unexpected(fault("the version \"" + fields->version +
                            "\" is not a strict semantic version (MAJOR.MINOR.PATCH, with an "
                            "optional pre-release and build metadata)"));
  UpdateManifest manifest{.version = std::move(fields->version),
                          .semver = std::move(*semver),
                          .notes = std::move(fields->notes),
                          .pub_date = std::move(fields->pub_date),
                          .download = std::nullopt,
                          .raw = std::move(*raw)};
  if (fields->platforms) {
    if (!fields->platforms->is_object()) return unexpected(fault("\"platforms\" is not an object"));
    const auto entry = fields->platforms->find(std::string(kUpdatePlatform));
    // A missing entry leaves `download` empty, but an entry that is present and faulty fails the
    // whole manifest.
    if (entry != fields->platforms->end()) {
      auto download = read_platform(*entry);
      if (!download) return unexpected(std::move(download).error());
      manifest.download = std::move(*download);
    }
  }
  return manifest;
}

}  // namespace tavrin::updates
