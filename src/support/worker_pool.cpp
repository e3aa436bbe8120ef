// see worker_pool.h
#include "support/worker_pool.h"

#include <sched.h>

#include <system_error>

#include "support/wipe.h"

namespace {

// GMP keeps the temporaries of its arithmetic on the stack where they are
// small enough (measured: up to about 40 KiB deep at 16384 bits). That much
// of a worker's stack below the top frames, with room to spare, is
// overwritten at its end. (Not more: every page of a fresh thread's stack
// touched costs a page fault.)
[[gnu::noinline]] void wipe_stack_below()
{
    unsigned char area[64 * 1024];
    secure_wipe(area, sizeof area);
}

}  // namespace

uint32_t worker_usable_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

WorkerPool::~WorkerPool()
{
    stop();
}

uint32_t WorkerPool::start(uint32_t count, MakeStep make_step)
{
    make_step_ = std::move(make_step);
    for (uint32_t i = 0; i < count; ++i) {
        try {
            threads_.emplace_back(&WorkerPool::run, this);
        } catch (const std::system_error&) {
            break;
        }
    }
    return workers();
}

void WorkerPool::stop()
{
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void WorkerPool::run()
{
    {
        Step step = make_step_();
        std::unique_lock<std::mutex> held(lock_);
        while (!stopping_) {
            if (!step(held))
                work_.wait(held);
        }
    }
    wipe_stack_below();
}

WorkerBatch::WorkerBatch(uint32_t threads)
{
    if (threads > 1)
        pool_.start(threads - 1, [this] {
            return [this](std::unique_lock<std::mutex>& held) { return step(held); };
        });
}

bool WorkerBatch::step(std::unique_lock<std::mutex>& held)
{
    if (task_ == nullptr || next_ == count_)
        return false;
    const std::function<void(size_t)>& task = *task_;
    const size_t i = next_++;
    ++running_;
    held.unlock();
    task(i);
    held.lock();
    if (--running_ == 0 && next_ == count_)
        done_.notify_all();
    return true;
}

void WorkerBatch::run(size_t count, const std::function<void(size_t)>& task)
{
    std::unique_lock<std::mutex> held(pool_.lock());
    task_ = &task;
    next_ = 0;
    count_ = count;
    pool_.wake_all();
    while (step(held)) {
    }
    done_.wait(held, [this] { return running_ == 0 && next_ == count_; });
    task_ = nullptr;
}

WorkerTicker::WorkerTicker(std::chrono::milliseconds period, std::function<void()> tick)
    : period_(period), tick_(std::move(tick))
{
    try {
        thread_ = std::thread(&WorkerTicker::run, this);
    } catch (const std::system_error&) {
    }
}

WorkerTicker::~WorkerTicker()
{
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void WorkerTicker::run()
{
    std::unique_lock<std::mutex> held(lock_);
    // Each tick is due a period after the one before was due, so the ticks
    // keep their pace whatever a tick costs.
    auto due = std::chrono::steady_clock::now() + period_;
    while (!stop_.wait_until(held, due, [this] { return stopping_; })) {
        held.unlock();
        tick_();
        held.lock();
        due += period_;
    }
}
