#pragma once
#include <functional>
#include <string>

#include "support/expected.hpp"

namespace tavrin::updates {

// Removes the entry `name` of the folder `dir_fd` and, for a folder, everything in it, without
// following any symbolic link. `after_unlink` runs after each removed entry.
support::Status remove_tree_at(int dir_fd, const std::string& name,
                               const std::function<void()>& after_unlink = {});

}  // namespace tavrin::updates
