#pragma once
// The program's application record, built once for every test of a binary that needs it.
#include <memory>

#include "app_manifest/app_context.hpp"

namespace tavrin::testing {

inline std::shared_ptr<const app_manifest::AppContext> shared_app_context() {
  static auto context = std::make_shared<const app_manifest::AppContext>(
      app_manifest::build_app_context(app_manifest::FrontendAssets::built_in()));
  return context;
}

}  // namespace tavrin::testing
