#pragma once
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tavrin::platform {

// Long-lived program state: one value per type. The first registration of a type wins; later ones
// are dropped. Values live until the registry goes away.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tavrin::platform
