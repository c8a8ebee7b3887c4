#pragma once
// A value behind a mutex that becomes unusable ("poisoned") when an exception escapes a
// critical section, so later callers learn that the value may be half-changed.
//
//   Guarded<Table> table;
//   auto r = table.with_lock([&](Table& t) { return t.size(); });
//   if (!r) return unexpected("...state unavailable...");   // the caller's own text
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "support/expected.hpp"

namespace tavrin::support {

struct LockPoisoned {};

namespace detail {

template <class F, class T>
using LockResult = std::invoke_result_t<F, T&>;

// Runs fn(value); marks `poisoned` if it throws, and lets the exception go on.
template <class F, class T>
decltype(auto) run_marking_poison(F&& fn, T& value, bool& poisoned) {
  try {
    return std::forward<F>(fn)(value);
  } catch (...) {
    poisoned = true;
    throw;
  }
}

template <class R, class Call>
Expected<R, LockPoisoned> wrap(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return {};
  } else {
    return Expected<R, LockPoisoned>(call());
  }
}

}  // namespace detail

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // fn(T&) under the lock; LockPoisoned when an earlier section threw.
  template <class F, class R = detail::LockResult<F, T>>
  Expected<R, LockPoisoned> with_lock(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return unexpected(LockPoisoned{});
    return detail::wrap<R>(
        [&]() -> R { return detail::run_marking_poison(fn, value_, poisoned_); });
  }

  // fn(T&) under the lock whether poisoned or not, for the callers that use the stored
  // value unchanged all the same.
  template <class F>
  decltype(auto) with_lock_even_if_poisoned(F&& fn) {
    std::lock_guard lock(mutex_);
    return detail::run_marking_poison(fn, value_, poisoned_);
  }

  bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  void clear_poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = false;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// The read-write variant: many readers or one writer. Only a writer that throws poisons
// (a reader cannot have changed the value).
template <class T>
class GuardedShared {
 public:
  template <class... Args>
  explicit GuardedShared(Args&&... args) : value_(std::forward<Args>(args)...) {}

  GuardedShared(const GuardedShared&) = delete;
  GuardedShared& operator=(const GuardedShared&) = delete;

  template <class F, class R = detail::LockResult<F, const T>>
  Expected<R, LockPoisoned> with_read(F&& fn) const {
    std::shared_lock lock(mutex_);
    if (poisoned_) return unexpected(LockPoisoned{});
    return detail::wrap<R>([&]() -> R { return fn(std::as_const(value_)); });
  }

  template <class F, class R = detail::LockResult<F, T>>
  Expected<R, LockPoisoned> with_write(F&& fn) {
    std::unique_lock lock(mutex_);
    if (poisoned_) return unexpected(LockPoisoned{});
    return detail::wrap<R>(
        [&]() -> R { return detail::run_marking_poison(fn, value_, poisoned_); });
  }

  template <class F>
  decltype(auto) with_read_even_if_poisoned(F&& fn) const {
    std::shared_lock lock(mutex_);
    return fn(std::as_const(value_));
  }

  template <class F>
  decltype(auto) with_write_even_if_poisoned(F&& fn) {
    std::unique_lock lock(mutex_);
    return detail::run_marking_poison(fn, value_, poisoned_);
  }

  bool is_poisoned() const {
    std::shared_lock lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace tavrin::support
