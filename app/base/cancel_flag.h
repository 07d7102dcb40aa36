// The per-job cancellation handle shared between a job's owner and its worker.
#pragma once

#include <atomic>
#include <memory>

namespace tonewright {

// Only the owner sets it; workers read it between steps. An empty handle
// never reads as set, so a step that must not be cancelled is given none.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

inline CancelFlag makeCancelFlag() { return std::make_shared<std::atomic_bool>(false); }

inline bool isCancelled(const CancelFlag &flag) { return flag && flag->load(std::memory_order_relaxed); }

} // namespace tonewright
