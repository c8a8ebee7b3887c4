// The updater facility against the fake update host: the manifest check and the archive's
// download, with every answer the host can give.
#include <gtest/gtest.h>

#include "unit/updates/update_fixture.hpp"
#include "updates/updater.hpp"

namespace tavrin::updates {
namespace {

using testing::kArchivePath;
using testing::kManifestPath;
using testing::UpdateReply;

// Each test gets a fresh fixture, so replies served in one test cannot leak into the next. The
// members are initialised in the order they stand: the signature is made by the host over the
// archive, so both must be declared before it.
class UpdaterCheck : public ::testing::Test {
 protected:
  testing::UpdateHost host;
  std::string archive = testing::archive_bytes(1000);
  std::string signature = host.sign(archive);

  // The version text goes into the manifest unchanged, which lets the table offer malformed ones
  // such as "v0.2.0". The signature stays the same for every version, since these tests stop at
  // the check and never download.
  std::string manifest(const std::string& version) {
    return host.manifest(version, signature).dump();
  }
};

// One row per answer of the host, each checked by a new updater that runs as 0.1.12. The outcome
// has two layers: the outer one tells whether the check failed, the inner one whether it found a
// release.
TEST_F(UpdaterCheck, AnswersByStatusVersionAndManifest) {
  struct Case {
    const char* name;
    UpdateReply reply;
    // Empty both for "up to date" and for a failed check; the error text tells the two apart.
    std::optional<std::string> release;  // the version found, or none
    std::string error;                   // non-empty: the check fails with this text start
  };
  // The version stays at 0.2.0, newer than the running one, so the missing download becomes an
  // error. The same manifest set back to 0.1.0 is no error, because the platform matters only once
  // the version is newer.
  auto no_platform = host.manifest("0.2.0", signature);
  no_platform.erase("platforms");
  // The versions are ordered by number, not as text: 0.1.3 is older than 0.1.12 although "3" sorts
  // after "1". A pre-release comes before its release, so 0.1.13-beta.1 is newer than 0.1.12 and
  // 0.1.12-rc.1 is not. The size limit is 1,048,576 bytes; one row breaks it by one byte in the
  // header alone, the other by a real body of 1,048,577 blanks without a length, whose error
  // therefore has no announced figure.
  const Case cases[] = {
      {"204", {.status = 204}, std::nullopt, ""},
      {"newer", {.body = manifest("0.2.0")}, "0.2.0", ""},
      {"newer pre-release", {.body = manifest("0.1.13-beta.1")}, "0.1.13-beta.1", ""},
      {"same", {.body = manifest("0.1.12")}, std::nullopt, ""},
      {"older", {.body = manifest("0.1.3")}, std::nullopt, ""},
      {"running pre-release of it", {.body = manifest("0.1.12-rc.1")}, std::nullopt, ""},
      {"build metadata orders after", {.body = manifest("0.1.12+2")}, "0.1.12+2", ""},
      {"not newer needs no platform",
       {.body =
            [&] {
              // Works on a copy, because a later row still needs the manifest with version 0.2.0.
              auto m = no_platform;
              m["version"] = "0.1.0";
              return m.dump();
            }()},
       std::nullopt,
       ""},
      {"404",
       {.status = 404, .body = "gone"},
       std::nullopt,
       "could not fetch the update manifest: the update host answered HTTP 404"},
      {"500 without body",
       {.status = 500},
       std::nullopt,
       "could not fetch the update manifest: the update host answered HTTP 500"},
      {"not strict semver",
       {.body = manifest("v0.2.0")},
       std::nullopt,
       "the update manifest is not valid: the version \"v0.2.0\" is not a strict semantic "
       "version"},
      {"no download for this platform",
       {.body = no_platform.dump()},
       std::nullopt,
       "the update manifest offers version 0.2.0 but no download for linux-x86_64"},
      {"announced over 1 MiB",
       {.body = manifest("0.2.0"), .content_length = 1024 * 1024 + 1},
       std::nullopt,
       "could not fetch the update manifest: it is larger than the limit of 1 MiB (announced "
       "1048577 bytes)"},
      {"counted over 1 MiB",
       {.body = std::string(1024 * 1024 + 1, ' '), .omit_length = true},
       std::nullopt,
       "could not fetch the update manifest: it is larger than the limit of 1 MiB"},
      {"redirect to http",
       {.status = 302, .headers = {{"Location", "http://static.tavrin.test/latest.json"}}},
       std::nullopt,
       "could not fetch the update manifest: it was redirected to an address that is not https"},
  };
  for (const auto& c : cases) {
    host.server.serve(kManifestPath, c.reply);
    auto found = host.updater().check();
    // Failure rows end here, before anything reads the value that a failed check does not hold.
    // The texts are compared by their start only.
    if (!c.error.empty()) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_TRUE(found.error().starts_with(c.error)) << c.name << ": " << found.error();
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    // Must be an ASSERT: the lines below dereference the inner optional, which is only allowed
    // once it is known to be filled as the row expects.
    ASSERT_EQ(found->has_value(), c.release.has_value()) << c.name;
    if (c.release) {
      EXPECT_EQ((*found)->version, *c.release) << c.name;
      EXPECT_EQ((*found)->current_version, "0.1.12");
    }
  }
}

// The counterpart of the "redirect to http" row above: a redirect that stays on the host's own
// address is followed, and the release is built from the manifest at its end.
TEST_F(UpdaterCheck, FollowsHttpsRedirectsAndKeepsTheRelease) {
  host.server.serve(kManifestPath,
                    {.status = 301, .headers = {{"Location", host.server.url("/moved.json")}}});
  host.server.serve("/moved.json", {.body = manifest("0.2.0")});
  auto found = host.updater().check();
  // Tests both layers at once, so the message has to pick: error() may be read only when the outer
  // one failed.
  ASSERT_TRUE(found && *found) << (found ? "no release" : found.error());
  const UpdateRelease& r = **found;
  EXPECT_EQ(r.notes, "Faster imports.");
  EXPECT_EQ(r.pub_date, "2025-06-01T08:00:00Z");
  EXPECT_EQ(r.download.url, host.server.url(kArchivePath));
  EXPECT_EQ(r.download.signature_text, signature);
  // The release also carries the manifest as raw JSON, next to the fields read from it.
  EXPECT_EQ(r.manifest["platforms"]["linux-x86_64"]["signature"], signature);
  EXPECT_EQ(host.server.count("/moved.json"), 1u);
}

// Three ways to get no answer at all, in the order a connection would pass them backwards: no
// reply in time, no trusted handshake, no listener. Each must give its own text.
TEST_F(UpdaterCheck, TimeOutAndConnectionFailures) {
  host.server.serve(kManifestPath, {.stall_head = true});
  const auto start = std::chrono::steady_clock::now();
  auto stalled = host.updater("0.1.12", std::chrono::seconds(1)).check();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(),
            "could not fetch the update manifest: no complete answer within 1 second");
  // Shows that the error came from waiting and not from an early failure. The 100 ms below the
  // full second leave room for timer rounding.
  EXPECT_GE(took, std::chrono::milliseconds(900));

  // A host the updater does not trust: the system's store knows nothing of the test authority.
  UpdaterBuilder untrusted({app_manifest::updater_endpoint_url()}, host.keys.public_key_setting(),
                           *support::SemVer::parse("0.1.12"));
  // The connect_to entry still leads to the running fake host, so the connection itself succeeds
  // and only the handshake can fail.
  untrusted.transport({"", {host.server.connect_to()}});
  auto refused = std::move(untrusted).build()->check();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "could not fetch the update manifest: the secure connection to the update host failed ("))
      << refused.error();

  // The entry is taken while this second server runs and the server is stopped afterwards, which
  // leaves an address where nothing listens any more.
  testing::FakeUpdateServer closed(host.temp.path() / "closed", config::kUpdateHost);
  ASSERT_TRUE(closed.start());
  const std::string closed_entry = closed.connect_to();
  closed.stop();
  UpdaterBuilder nobody({app_manifest::updater_endpoint_url()}, host.keys.public_key_setting(),
                        *support::SemVer::parse("0.1.12"));
  // Here the test authority is known, so a refused connection is the only thing left to go wrong.
  nobody.transport({host.server.ca_file(), {closed_entry}});
  auto unreachable = std::move(nobody).build()->check();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with(
      "could not fetch the update manifest: could not connect to the update host ("))
      << unreachable.error();
}

// The host never completes its answer, so only the stop request or the time-out can end the check.
// The error text tells which one it was.
TEST_F(UpdaterCheck, AStopRequestEndsTheRequestAtOnce) {
  host.server.serve(kManifestPath, {.stall_head = true});
  std::stop_source stop;
  UpdaterBuilder builder({app_manifest::updater_endpoint_url()}, host.keys.public_key_setting(),
                         *support::SemVer::parse("0.1.12"));
  builder.transport(host.overrides().transport).stop_token(stop.get_token());
  auto updater = std::move(builder).build();
  // Has to stand before the thread is started: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the program. For the same reason the
  // join comes before the next ASSERT.
  ASSERT_TRUE(updater);
  std::thread stopper([&] {
    // Waits until the host has counted the request, so that the stop meets a request under way and
    // not one that has yet to begin.
    while (host.server.count(kManifestPath) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  auto stopped = updater->check();
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "could not fetch the update manifest: the program is closing");
}

// Every call the download makes, in order.
struct Calls {
  // The size of each chunk with the total known at that moment, which is empty when the host
  // announced no length.
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
  int finished = 0;
  // The number of chunks at the moment of the finish. A chunk that came later would make the list
  // longer than this.
  std::size_t chunks_before_finish = 0;

  // The callback keeps a pointer to this object, so the object must stay in place and outlive the
  // download. The tests declare it just before the call.
  DownloadProgress progress() {
    return [this](std::size_t n, std::optional<std::uint64_t> total) {
      EXPECT_EQ(finished, 0) << "no chunk after the finish";
      chunks.emplace_back(n, total);
    };
  }
  DownloadFinished finish() {
    return [this] {
      ++finished;
      chunks_before_finish = chunks.size();
    };
  }
  // The sizes are summed because each call reports only its own chunk, not a running total.
  std::uint64_t bytes() const {
    std::uint64_t sum = 0;
    for (const auto& [n, total] : chunks) sum += n;
    return sum;
  }
};

class UpdaterDownload : public ::testing::Test {
 protected:
  // Gets the release by a real check, so that its address and signature arrive through the
  // manifest as they would in use. The signature belongs to the archive given here; serving other
  // bytes later makes the verification fail. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  UpdateRelease release_for(const std::string& archive) {
    host.server.serve(kManifestPath, {.body = host.manifest("0.2.0", host.sign(archive)).dump()});
    auto found = host.updater().check();
    EXPECT_TRUE(found && *found);
    return **found;
  }

  testing::UpdateHost host;
  // The round size makes the byte counts in the expected error texts easy to follow.
  std::string archive = testing::archive_bytes(1'000'000);
};

TEST_F(UpdaterDownload, WholeBodyInChunksThenFinishThenVerified) {
  const auto release = release_for(archive);
  // The second reply sends ten chunks of 100,000 bytes, 20 ms apart and without a length, so the
  // total must be empty in each progress call. In the first it must be 1,000,000.
  const std::pair<const char*, UpdateReply> replies[] = {
      {"announced", {.body = archive}},
      {"slow, unannounced",
       {.body = archive,
        .omit_length = true,
        .chunk_bytes = 100'000,
        .chunk_delay = std::chrono::milliseconds(20)}},
  };
  for (const auto& [name, reply] : replies) {
    host.server.serve(kArchivePath, reply);
    Calls calls;
    auto bytes = host.updater().download(release, calls.progress(), calls.finish());
    ASSERT_TRUE(bytes) << name << ": " << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), archive) << name;
    EXPECT_EQ(calls.bytes(), archive.size()) << name;
    EXPECT_EQ(calls.finished, 1) << name;
    // Equal counts mean that the finish came after the last chunk.
    EXPECT_EQ(calls.chunks_before_finish, calls.chunks.size()) << name;
    const std::optional<std::uint64_t> announced =
        reply.omit_length ? std::nullopt : std::optional<std::uint64_t>(archive.size());
    for (const auto& [n, total] : calls.chunks) EXPECT_EQ(total, announced) << name;
  }
}

TEST_F(UpdaterDownload, FailuresBeforeAndAfterTheBodysEnd) {
  const auto release = release_for(archive);
  struct Case {
    const char* name;
    UpdateReply reply;
    DownloadLimits limits;
    std::uint64_t bytes;  // passed to the progress calls
    // True where the body ended as announced. Such a row can only fail afterwards, at the
    // signature.
    bool finished;
    std::string error;
  };
  const DownloadLimits defaults;
  // Two seconds keep the stalled row short; the limit also shows up in its error text.
  const DownloadLimits quick_stall{.stall_time = std::chrono::seconds(2)};
  const DownloadLimits small{.max_bytes = 500'000};
  std::string other = archive;
  // Flips one bit of the last byte. The length stays right, so the download completes and only the
  // signature can notice.
  other[999'999] ^= 1;
  // With an announced length of 999,000 the transfer counts as complete at that byte, although the
  // host has 1,000 more; the shortened archive then fails verification. The reverse, 1,000,000
  // announced and 400,000 sent, is a broken connection. A length of 1 << 40 is refused from the
  // header alone, so no byte reaches the progress calls, and neither do the bodies of a 404 or a
  // redirect.
  const Case cases[] = {
      {"dropped after 300,000 bytes",
       {.body = archive, .drop_after = 300'000},
       defaults,
       300'000,
       false,
       "could not download the update: the connection ended after 300000 of 1000000 bytes"},
      {"announced more than sent",
       {.body = archive.substr(0, 400'000), .content_length = 1'000'000},
       defaults,
       400'000,
       false,
       "could not download the update: the connection ended after 400000 of 1000000 bytes"},
      {"stalled",
       {.body = archive, .stall_after = 200'000},
       quick_stall,
       200'000,
       false,
       "could not download the update: the transfer stalled (under 1 KiB per second for 2 "
       "seconds) after 200000 bytes"},
      {"404",
       {.status = 404, .body = "missing"},
       defaults,
       0,
       false,
       "could not download the update: the update host answered HTTP 404"},
      {"redirect to http",
       {.status = 302, .headers = {{"Location", "http://static.tavrin.test/a.tar.gz"}}},
       defaults,
       0,
       false,
       "could not download the update: it was redirected to an address that is not https"},
      {"huge Content-Length",
       {.body = "x", .content_length = 1ull << 40},
       defaults,
       0,
       false,
       "could not download the update: it is larger than the limit of 1 GiB (announced "
       "1099511627776 bytes)"},
      {"counted over the cap",
       {.body = archive, .omit_length = true},
       small,
       0,
       false,
       "could not download the update: it is larger than the limit of 500000 bytes"},
      {"announced less than the archive",
       {.body = archive, .content_length = 999'000},
       defaults,
       999'000,
       true,
       "could not verify the update: the signature does not match the archive"},
      {"another archive",
       {.body = other},
       defaults,
       1'000'000,
       true,
       "could not verify the update: the signature does not match the archive"},
  };
  for (const auto& c : cases) {
    host.server.serve(kArchivePath, c.reply);
    Calls calls;
    auto bytes = host.updater("0.1.12", std::chrono::seconds(15), c.limits)
                     .download(release, calls.progress(), calls.finish());
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name;
    // Compared as string_view, since two char pointers would be compared by address. How much has
    // been passed on when the cap of 500,000 is hit depends on the size of the reads, so only the
    // upper bound is checked.
    if (std::string_view(c.name) != "counted over the cap")
      EXPECT_EQ(calls.bytes(), c.bytes) << c.name;
    else
      EXPECT_LE(calls.bytes(), small.max_bytes);
    EXPECT_EQ(calls.finished, c.finished ? 1 : 0) << c.name;
  }
}

// One byte every 0.9 s never stalls outright; the average over the last minute gives it away.
TEST_F(UpdaterDownload, ATrickleIsAbandonedAfterAMinuteUnderOneKiBPerSecond) {
  const auto release = release_for(archive);
  // About 1.1 bytes per second. The whole archive would take 900,000 seconds, over ten days, so
  // the test ends only because the updater gives up.
  host.server.serve(
      kArchivePath,
      {.body = archive, .chunk_bytes = 1, .chunk_delay = std::chrono::milliseconds(900)});
  Calls calls;
  auto bytes = host.updater().download(release, calls.progress(), calls.finish());
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(
      bytes.error().starts_with("could not download the update: the transfer stalled "
                                "(under 1 KiB per second for 60 seconds) after "))
      << bytes.error();
  // A minute at this pace gives about 67 bytes. The bounds of 40 and 90 stand for some 36 and 81
  // seconds and leave room for a slow machine.
  EXPECT_GT(calls.bytes(), 40u) << "bytes kept arriving";
  EXPECT_LT(calls.bytes(), 90u) << "abandoned within about a minute";
  EXPECT_EQ(calls.finished, 0);
}

// The missing path does not stop the download: the finish is still reported once, and the error
// comes from the installation after it.
TEST_F(UpdaterDownload, InstallNeedsTheRunningProgramsPath) {
  const auto release = release_for(archive);
  host.server.serve(kArchivePath, {.body = archive});
  Calls calls;
  auto installed = host.updater().download_and_install(release, calls.progress(), calls.finish());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "version 0.2.0 cannot be installed: the running program's path is unknown");
  EXPECT_EQ(calls.finished, 1);
}

// An equal version is refused like an older one. This fixture's updater has no program path
// either, as the test above shows, so the version must be judged before the path for this text to
// appear.
TEST_F(UpdaterDownload, InstallsOnlyAVersionNewerThanTheRunningOne) {
  const auto release = release_for(archive);
  for (const char* running : {"0.2.0", "0.3.0"}) {
    // install() takes the bytes directly, so no archive has to be served here.
    auto installed = host.updater(running).install(
        release, std::vector<std::uint8_t>(archive.begin(), archive.end()));
    ASSERT_FALSE(installed) << running;
    EXPECT_EQ(installed.error(), "version 0.2.0 is not newer than the running version " +
                                     std::string(running) + ", so it is not installed");
  }
}

}  // namespace
}  // namespace tavrin::updates
