#pragma once
// The program's windows as the harness reports them (control line {"windows": true}): state,
// X id, outer size, position and content origin of each, read and waited for by label.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "e2e/harness/e2e_driver.hpp"

namespace tavrin::e2e {

// The window `label`'s report, or null when it has none.
inline nlohmann::json window_report(ProgramRun& program, const std::string& label) {
  auto report = program.ask({{"windows", true}}, "windows");
  if (!report) return nullptr;
  for (const auto& w : (*report)["windows"])
    if (w["label"] == label) return w;
  return nullptr;
}

// Waits for the window `label` to satisfy `done`; answers its last report.
inline nlohmann::json wait_window(ProgramRun& program, const std::string& label,
                                  const std::function<bool(const nlohmann::json&)>& done,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  nlohmann::json last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = window_report(program, label);
    if (last.is_object() && done(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << label << " never got there: " << last.dump();
  return last;
}

}  // namespace tavrin::e2e
