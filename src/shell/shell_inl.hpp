#pragma once
#include <future>
#include <memory>
#include <type_traits>

namespace tolva {

template <class F>
auto query_on_main(Shell& shell, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (shell.on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  // Only the queued work holds the promise: work that a stopped loop drops breaks it, and
  // the wait ends with std::future_error instead of lasting for ever.
  shell.run_on_main([promise = std::move(promise), fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  return future.get();
}

}  // namespace tolva
