#include "updates/update_monitor.hpp"

#include <algorithm>
#include <future>
#include <mutex>

#include "desktop_diagnostics/system_services.hpp"
#include "updates/update_check.hpp"

namespace tavrin::updates {
namespace {

// Lets the app stop the thread from starting checks once it goes away: a check that has started
// is waited for by the app's drain of its run time.
struct MonitorLink {
  std::mutex mutex;
  bool closed = false;
};

// Runs the background check as a task and hands its result to the waiting monitor thread; a
// check that fails to run counts as failed.
platform::Task<void> check_and_report(platform::App& app,
                                      std::shared_ptr<std::promise<bool>> done) {
  bool answered = false;
  try {
    answered = co_await check_for_updates(app);
  } catch (...) {
  }
  done->set_value(answered);
}

class ThreadDriver final : public UpdateMonitorDriver {
 public:
  ThreadDriver(platform::App& app, std::shared_ptr<MonitorLink> link,
               platform::ChannelReceiver<int> receiver)
      : app_(app), link_(std::move(link)), receiver_(std::move(receiver)) {}

  UpdateMonitorSchedule::TimePoint now() override {
    return support::system_clocks().monotonic_now();
  }

  Wake wait_until(UpdateMonitorSchedule::TimePoint deadline) override {
    const auto left =
        std::max(deadline - now(), UpdateMonitorSchedule::TimePoint::duration::zero());
    const auto [status, message] = receiver_.recv_timeout(left);
    (void)message;
    switch (status) {
      case platform::RecvStatus::Received:
        return Wake::Nudge;
      case platform::RecvStatus::Timeout:
        return Wake::Timeout;
      case platform::RecvStatus::Disconnected:
        return Wake::Closed;
    }
    return Wake::Closed;
  }

  std::optional<bool> run_check() override {
    auto done = std::make_shared<std::promise<bool>>();
    auto answered = done->get_future();
    {
      std::lock_guard lock(link_->mutex);
      if (link_->closed) return std::nullopt;
      app_.runtime().start(check_and_report(app_, std::move(done)));
    }
    return answered.get();
  }

 private:
  platform::App& app_;
  std::shared_ptr<MonitorLink> link_;
  platform::ChannelReceiver<int> receiver_;
};

}  // namespace

void UpdateMonitorSchedule::nudged(TimePoint now) {
  const TimePoint candidate = checked_ ? std::max(now, last_end_ + kNudgeFloor) : now;
  next_check_ = std::min(next_check_, candidate);
}

void UpdateMonitorSchedule::check_ended(TimePoint end, bool answered) {
  checked_ = true;
  last_end_ = end;
  next_check_ = end + (answered ? kAfterAnswer : kAfterFailure);
}

void run_update_monitor(UpdateMonitorDriver& driver) {
  UpdateMonitorSchedule schedule(driver.now());
  for (;;) {
    switch (driver.wait_until(schedule.next_check())) {
      case UpdateMonitorDriver::Wake::Closed:
        return;
      case UpdateMonitorDriver::Wake::Nudge:
        schedule.nudged(driver.now());
        break;
      case UpdateMonitorDriver::Wake::Timeout: {
        if (driver.now() < schedule.next_check()) break;  // woke early: wait on
        const auto answered = driver.run_check();
        if (!answered) return;
        schedule.check_ended(driver.now(), *answered);
        break;
      }
    }
  }
}

void nudge_update_monitor(platform::App& app) {
  if (auto monitor = app.state<DesktopUpdateMonitor>()) (void)monitor->sender.try_send(0);
}

platform::Status start_update_monitor(platform::App& app) {
  auto [sender, receiver] = platform::bounded_channel<int>(1);
  // A monitor registered before (a test's) wins, and there is no thread to start.
  if (!app.manage(
          std::make_shared<DesktopUpdateMonitor>(DesktopUpdateMonitor{std::move(sender)}))) {
    return {};
  }
  auto link = std::make_shared<MonitorLink>();
  app.on_close([link] {
    std::lock_guard lock(link->mutex);
    link->closed = true;
  });
  auto driver = std::make_shared<ThreadDriver>(app, link, std::move(receiver));
  return desktop_diagnostics::start_named_thread("tavrin-update-monitor",
                                                 [driver] { run_update_monitor(*driver); });
}

}  // namespace tavrin::updates
