/*
 * Turns each downloaded chunk into a running count, a stored state and a decision whether that
 * state is pushed. on_chunk adds the length to the shared cells, asks the throttle, and hands the
 * state and the answer to the store together, so a chunk that is not pushed still updates what is
 * stored. The throttle remembers only the counts of the last push.
 */
#include "updates/download_progress.hpp"

#include <limits>

#include "updates/update_store.hpp"

namespace tavrin::updates {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with kMax - b because a + b would already have wrapped by the time it could be
  // tested.
  return a > kMax - b ? kMax : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kMax / b ? kMax : a * b;
}

}  // namespace

bool ProgressThrottle::decide(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (total) {
    // With 100 of 300 bytes this is 10000 / 300 = 33. The division needs a total above zero, which
    // on_chunk ensures by treating an announced 0 as no size.
    const std::uint64_t percent =
        std::min<std::uint64_t>(saturating_mul(downloaded, 100) / *total, 100);
    if (last_percent_ && *last_percent_ == percent) return false;
    last_bytes_ = downloaded;
    last_percent_ = percent;
    return true;
  }
  const std::uint64_t since = downloaded > last_bytes_ ? downloaded - last_bytes_ : 0;
  // A last_bytes_ of 0 lets the first chunk through whatever its size.
  if (last_bytes_ != 0 && since < kUnsizedPushBytes) return false;
  last_bytes_ = downloaded;
  last_percent_.reset();
  return true;
}

DownloadProgressReporter::DownloadProgressReporter(platform::App& app, std::string version,
                                                   DesktopUpdateMetadata metadata,
                                                   std::shared_ptr<DownloadCells> cells)
    : app_(app),
      version_(std::move(version)),
      metadata_(std::move(metadata)),
      cells_(std::move(cells)) {}

void DownloadProgressReporter::on_chunk(std::uint64_t length,
                                        std::optional<std::uint64_t> announced) {
  // The callbacks run on the download's own task; the cells are atomic only to be shared.
  const std::uint64_t downloaded = saturating_add(cells_->received.load(), length);
  cells_->received.store(downloaded);
  std::optional<std::uint64_t> total;
  if (announced && *announced > 0) {
    total = announced;
    cells_->announced.store(*announced);
  }
  const bool push = throttle_.decide(downloaded, total);
  replace_desktop_update_state(
      app_,
      desktop_update_state_with_metadata(DesktopUpdatePhase::Downloading, version_, downloaded,
                                         total, std::nullopt, metadata_),
      push);
}

}  // namespace tavrin::updates
