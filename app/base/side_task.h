// One step of a job run on a thread of its own beside the job's next steps,
// when the two only read and neither needs the other's result to start (an
// external tool's run beside our own hashing, say). The step gets a cancel
// flag of its own: the job's cancel reaches it while the job waits for it, and
// a job that leaves early (a failure, a refusal) stops it and waits for its
// end, so no step outlives the job that started it.
#pragma once

#include "base/cancel_flag.h"

#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace tonewright {

template <typename T> class SideTask {
public:
    SideTask(CancelFlag jobCancel, std::function<T(const CancelFlag &)> step)
        : jobCancel_(std::move(jobCancel)), own_(std::make_shared<std::atomic_bool>(isCancelled(jobCancel_))),
          result_(std::async(std::launch::async, [step = std::move(step), own = own_] { return step(own); })) {}

    ~SideTask() {
        own_->store(true);
        if (result_.valid()) result_.wait();
    }

    SideTask(const SideTask &) = delete;
    SideTask &operator=(const SideTask &) = delete;

    // Whether the step has ended, without waiting for it.
    bool ready() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // The step's result, once it has ended; the job's cancel is passed on while waiting.
    T take() {
        using namespace std::chrono_literals;
        while (result_.wait_for(20ms) != std::future_status::ready)
            if (isCancelled(jobCancel_)) own_->store(true);
        return result_.get();
    }

private:
    CancelFlag jobCancel_;
    CancelFlag own_;
    std::future<T> result_;
};

} // namespace tonewright
