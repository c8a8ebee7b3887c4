#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tavrin::platform {

// Starts `argv[0]` (an absolute path) with the arguments `argv` as a child that nothing waits
// for. The child gets no descriptor of ours from 3 up, an empty signal mask, default signal
// dispositions, and our environment less the variables named in `drop_env`. Answers the
// system's error text when the child cannot be started.
Status spawn_detached(const std::vector<std::string>& argv,
                      const std::vector<std::string_view>& drop_env = {});

}  // namespace tavrin::platform
