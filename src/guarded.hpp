// A process-wide store behind one mutex that remembers when a holder left
// by an exception: the store is then marked broken, and later users either
// skip it or report an error, since its contents may be half-written.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace app_lib {

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs f(value) under the lock. When the store is already broken f is not
    // called and the result is empty (nullopt, or false for a void f); when f
    // throws, the store is marked broken and the exception goes on.
    template <class F>
    auto with(F&& f) {
        using R = decltype(f(std::declval<T&>()));
        std::lock_guard<std::mutex> lock(mutex_);
        if constexpr (std::is_void_v<R>) {
            if (broken_.load(std::memory_order_relaxed)) return false;
            run_marking(f);
            return true;
        } else {
            if (broken_.load(std::memory_order_relaxed)) return std::optional<R>();
            return std::optional<R>(run_marking(f));
        }
    }

    bool is_broken() const { return broken_.load(std::memory_order_relaxed); }

    // For tests: simulate a holder that failed abnormally.
    void mark_broken() { broken_.store(true, std::memory_order_relaxed); }

private:
    template <class F>
    decltype(auto) run_marking(F& f) {
        try {
            return f(value_);
        } catch (...) {
            broken_.store(true, std::memory_order_relaxed);
            throw;
        }
    }

    std::mutex mutex_;
    std::atomic<bool> broken_{false};
    T value_;
};

}  // namespace app_lib
