// see search_pool.h
//
// One lock guards everything the threads share. A search is a Job: the
// calling thread sieves it forward and queues the candidates that need a
// test; workers take a job's extra-filter chunks first, then its tests,
// the current job before the one searched ahead. Once a candidate passes the
// Fermat test, nothing beyond it is tested (its probabilistic test almost
// always makes it the prime): queued tests past it are set aside, running
// ones are asked to stop, and both come back if it turns out composite.
// The trace is decided under the lock and printed with it let go: a
// terminal that is slow to take it stalls the calling thread alone.
#include "rsa/search_pool.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rsa/extra_filter.h"
#include "rsa/fermat.h"
#include "rsa/small_sieve.h"
#include "support/wipe.h"
#include "support/secret_integer.h"
#include "support/worker_pool.h"

namespace {

enum class TestState : uint8_t {
    SetAside,  // needs a test, but lies beyond a candidate that passed
    Queued,
    Running,
    Done,
};

struct Candidate {
    Candidate(int32_t distance, bool needs_test) : d(distance), tested(needs_test) {}
    const int32_t d;
    const bool tested;  // false: the extra filter showed that it fails
    // Calling thread only.
    bool dot_printed = false;  // its mark is decided (printed once the lock is let go)
    bool plus_printed = false;
    // Under the lock.
    TestState state = TestState::SetAside;
    bool fermat_known = false;
    bool fermat = false;
    bool prime_known = false;
    bool prime = false;
    std::atomic<bool> stop{false};  // asks a running Fermat test to give up
};

bool same_options(const PrimeSearchOptions& a, const PrimeSearchOptions& b)
{
    return a.distance_limit == b.distance_limit && a.extra_filter == b.extra_filter &&
           a.extra_bound == b.extra_bound && a.extra_window == b.extra_window && a.base2_fermat == b.base2_fermat &&
           a.threads == b.threads;
}

struct Job {
    Job(const mpz_t s, uint32_t b, const PrimeSearchOptions& o)
        : bits(b),
          options(o),
          sieve(b > 15),
          montgomery(o.base2_fermat && fermat_montgomery_pays(mpz_size(s))),
          extra(start.v, rsa_extra_bound_of(o, b), rsa_extra_window_of(o, b))
    {
        mpz_set(start.v, s);
        if (sieve)
            small.fill(start.v);
    }

    bool matches(const mpz_t s, uint32_t b, const PrimeSearchOptions& o) const
    {
        return bits == b && same_options(options, o) && mpz_cmp(start.v, s) == 0;
    }

    SecretInteger start;  // before extra, which keeps a pointer to it
    const uint32_t bits;
    PrimeSearchOptions options;
    const bool sieve;
    const bool montgomery;
    ResidueTable small;
    ExtraFilter extra;
    // Calling thread only.
    int32_t next_d = 0;       // the next distance to sieve
    bool sieved_all = false;  // the sieve has passed the distance limit
    // Under the lock.
    std::deque<Candidate> candidates;  // not yet decided, ascending
    std::deque<Candidate*> queue;      // tests for the workers, ascending
    uint32_t pending = 0;              // tests queued or running
    int32_t cut = INT32_MAX;           // least distance known to pass the Fermat test
    bool pass_open = false;            // an extra-filter pass is under way
    uint32_t next_chunk = 0;
    uint32_t chunks_left = 0;
    uint32_t running = 0;  // tasks of this job being worked on
    bool retired = false;
};

struct Task {
    Job* job = nullptr;
    Candidate* candidate = nullptr;  // null: an extra-filter chunk
    uint32_t chunk = 0;
};

// What a worker derives from a starting point, wiped when it ends (the
// Fermat routine's space) or after each test (the integers). The pool wipes
// the worker's stack after this is gone.
struct WorkerSpace {
    Base2Fermat fermat;
    SecretInteger n, scratch;
};

}  // namespace

struct SearchPool::Shared {
    WorkerPool pool;                   // its lock guards everything below
    std::condition_variable progress;  // the calling thread waits here for results
    Job* current = nullptr;
    Job* ahead = nullptr;
    std::vector<Job*> retired;  // thrown away; released once no task of theirs runs
    // Tests kept pending per job, and the level at which the workers call
    // the calling thread to queue more. Between the two it sleeps: waking it
    // for every result would cost more than the printing it delays.
    uint32_t target = 0;
    uint32_t low_water = 0;

    bool take_task(Task* task);
    void run_test(std::unique_lock<std::mutex>& held, const Task& task, Base2Fermat& fermat, SecretInteger& n,
                  SecretInteger& scratch);
    bool step(std::unique_lock<std::mutex>& held, WorkerSpace& space);
    void set_cut(Job& job, int32_t d);
    void lift_cut(Job& job);
    bool feed(Job& job, SecretInteger& scratch);
    void retire(Job* job);
    void release_idle();
};

namespace {

enum class Outcome { Waiting, Found, GaveUp };

// Drops the decided candidates at the front of the job, in order, adding
// their marks to *marks; stops at the first one still waiting for a worker.
// Called under the lock: the marks are printed once it is let go, so that a
// slow terminal never holds up the workers.
Outcome decide(Job& job, int32_t* found, std::string* marks)
{
    while (!job.candidates.empty()) {
        Candidate& c = job.candidates.front();
        if (!c.dot_printed) {
            marks->push_back('.');
            c.dot_printed = true;
        }
        if (!c.tested) {
            if (job.options.fermat_skipped != nullptr)
                ++*job.options.fermat_skipped;
        } else {
            if (!c.fermat_known)
                return Outcome::Waiting;
            if (c.fermat) {
                if (!c.plus_printed) {
                    marks->push_back('+');
                    c.plus_printed = true;
                }
                if (!c.prime_known)
                    return Outcome::Waiting;
                if (c.prime) {
                    *found = c.d;
                    return Outcome::Found;
                }
            }
        }
        job.candidates.pop_front();
    }
    return job.sieved_all ? Outcome::GaveUp : Outcome::Waiting;
}

// Prints the marks decided so far with the lock let go meanwhile.
void print_marks(std::unique_lock<std::mutex>& held, std::string* marks)
{
    held.unlock();
    rsa_print_search_mark(marks->c_str());
    marks->clear();
    held.lock();
}

}  // namespace

bool SearchPool::Shared::take_task(Task* task)
{
    for (Job* job : {current, ahead}) {
        if (job == nullptr)
            continue;
        if (job->pass_open && job->next_chunk < job->extra.chunk_count()) {
            *task = Task{job, nullptr, job->next_chunk++};
            ++job->running;
            return true;
        }
        while (!job->queue.empty()) {
            Candidate* c = job->queue.front();
            job->queue.pop_front();
            if (c->d > job->cut) {
                c->state = TestState::SetAside;
                --job->pending;
                continue;
            }
            c->state = TestState::Running;
            ++job->running;
            *task = Task{job, c, 0};
            return true;
        }
    }
    return false;
}

// No candidate beyond one that passed the Fermat test is worth testing yet.
void SearchPool::Shared::set_cut(Job& job, int32_t d)
{
    if (d >= job.cut)
        return;
    job.cut = d;
    for (auto c = job.candidates.rbegin(); c != job.candidates.rend() && c->d > d; ++c) {
        if (c->state == TestState::Running)
            c->stop.store(true, std::memory_order_relaxed);
    }
}

// The candidate at the cut was composite after all: the cut moves to the
// next one known to pass, and what was set aside before it is queued again.
void SearchPool::Shared::lift_cut(Job& job)
{
    job.cut = INT32_MAX;
    for (const Candidate& c : job.candidates) {
        if (c.fermat_known && c.fermat && !(c.prime_known && !c.prime)) {
            job.cut = c.d;
            break;
        }
    }
    job.queue.clear();
    job.pending = 0;
    for (Candidate& c : job.candidates) {
        if (!c.tested || c.state == TestState::Done)
            continue;
        if (c.state == TestState::Running) {
            ++job.pending;
        } else if (c.d <= job.cut) {
            c.state = TestState::Queued;
            c.stop.store(false, std::memory_order_relaxed);
            job.queue.push_back(&c);
            ++job.pending;
        } else {
            c.state = TestState::SetAside;
        }
    }
    pool.wake_all();
}

void SearchPool::Shared::run_test(std::unique_lock<std::mutex>& held, const Task& task, Base2Fermat& fermat,
                                  SecretInteger& n, SecretInteger& scratch)
{
    Job& job = *task.job;
    Candidate& c = *task.candidate;
    held.unlock();
    mpz_add_ui(n.v, job.start.v, static_cast<unsigned long>(c.d));
    const int passed = job.montgomery ? fermat.test(n.v, &c.stop) : fermat_passes_powm(n.v, scratch.v) ? 1 : 0;
    scratch.wipe();
    held.lock();
    if (passed < 0) {
        // Stopped: set aside, unless the cut has moved past it meanwhile.
        c.stop.store(false, std::memory_order_relaxed);
        if (c.d <= job.cut && !job.retired) {
            c.state = TestState::Queued;
            job.queue.push_front(&c);
            pool.wake_one();
        } else {
            c.state = TestState::SetAside;
            --job.pending;
        }
        n.wipe();
        return;
    }
    c.fermat_known = true;
    c.fermat = passed == 1;
    if (passed == 1 && !job.retired) {
        set_cut(job, c.d);
        held.unlock();
        const bool prime = mpz_probab_prime_p(n.v, 20) != 0;
        held.lock();
        c.prime_known = true;
        c.prime = prime;
        if (!prime && !job.retired)
            lift_cut(job);
    }
    n.wipe();
    c.state = TestState::Done;
    --job.pending;
}

// One task for a worker, if there is one (see WorkerPool::Step).
bool SearchPool::Shared::step(std::unique_lock<std::mutex>& held, WorkerSpace& space)
{
    Task task;
    if (!take_task(&task))
        return false;
    bool wanted = false;  // by the calling thread, to decide or to queue more
    if (task.candidate != nullptr) {
        run_test(held, task, space.fermat, space.n, space.scratch);
        wanted = task.candidate->prime_known || task.job->pending <= low_water;
    } else {
        held.unlock();
        task.job->extra.mark_chunk(task.chunk);
        held.lock();
        wanted = --task.job->chunks_left == 0;
        if (wanted)
            task.job->pass_open = false;
    }
    --task.job->running;
    if (wanted || task.job->retired)
        progress.notify_one();
    return true;
}

// Sieves the job forward until it has its share of tests pending, reaches
// its cut or its distance limit, or needs a new extra-filter pass. True when
// it added anything.
bool SearchPool::Shared::feed(Job& job, SecretInteger& scratch)
{
    const size_t before = job.candidates.size();
    const uint32_t pending_before = job.pending;
    const bool sieved_all_before = job.sieved_all;
    while (!job.sieved_all && !job.pass_open && job.pending < target && job.next_d <= job.cut) {
        const int32_t d = job.next_d;
        if (d > job.options.distance_limit) {
            job.sieved_all = true;
            break;
        }
        const auto ud = static_cast<uint32_t>(d);
        if (job.sieve && job.small.divides(ud)) {
            job.next_d += 2;
            continue;
        }
        bool tested = true;
        if (job.extra.active()) {
            if (!job.extra.covers(ud)) {
                // The next feed comes back to this distance once the pass is done.
                job.extra.begin_pass(ud);
                job.next_chunk = 0;
                job.chunks_left = job.extra.chunk_count();
                job.pass_open = job.chunks_left > 0;
                pool.wake_all();
                continue;
            }
            mpz_add_ui(scratch.v, job.start.v, ud);
            tested = !job.extra.decides_failure(scratch.v, ud);
            scratch.wipe();
        }
        Candidate& c = job.candidates.emplace_back(d, tested);
        if (tested) {
            c.state = TestState::Queued;
            job.queue.push_back(&c);
            ++job.pending;
        }
        job.next_d += 2;
    }
    if (job.pending != pending_before)
        pool.wake_all();
    return job.candidates.size() != before || job.sieved_all != sieved_all_before;
}

// The job is no longer wanted: nothing more of it is handed out, its running
// tests are asked to stop, and it is released once none runs.
void SearchPool::Shared::retire(Job* job)
{
    job->retired = true;
    job->queue.clear();
    job->next_chunk = job->extra.chunk_count();
    for (Candidate& c : job->candidates) {
        if (c.state == TestState::Running)
            c.stop.store(true, std::memory_order_relaxed);
    }
    retired.push_back(job);
    release_idle();
}

void SearchPool::Shared::release_idle()
{
    for (size_t i = 0; i < retired.size();) {
        if (retired[i]->running == 0) {
            delete retired[i];
            retired[i] = retired.back();
            retired.pop_back();
        } else {
            ++i;
        }
    }
}

SearchPool::SearchPool(uint32_t workers) : shared_(new Shared)
{
    shared_->target = 4 * workers;
    shared_->low_water = workers;
    Shared* shared = shared_;
    shared_->pool.start(workers, [shared] {
        auto space = std::make_shared<WorkerSpace>();
        return [shared, space](std::unique_lock<std::mutex>& held) { return shared->step(held, *space); };
    });
}

SearchPool::~SearchPool()
{
    {
        std::lock_guard<std::mutex> held(shared_->pool.lock());
        for (Job* job : {shared_->current, shared_->ahead}) {
            if (job != nullptr)
                shared_->retire(job);
        }
        shared_->current = shared_->ahead = nullptr;
    }
    // A worker in the middle of a task of a retired job finishes it first.
    shared_->pool.stop();
    for (Job* job : shared_->retired)
        delete job;
    delete shared_;
}

uint32_t SearchPool::workers() const
{
    return shared_->pool.workers();
}

int SearchPool::search(mpz_t ret, const mpz_t start, uint32_t bits, const PrimeSearchOptions& options,
                       int32_t* distance, const mpz_t next_start, uint32_t next_bits)
{
    Shared& s = *shared_;
    std::unique_lock<std::mutex> held(s.pool.lock());
    s.release_idle();
    Job* job = s.ahead;
    s.ahead = nullptr;
    if (job != nullptr && job->matches(start, bits, options)) {
        job->options.fermat_skipped = options.fermat_skipped;
    } else {
        if (job != nullptr)
            s.retire(job);
        held.unlock();
        job = new Job(start, bits, options);
        held.lock();
    }
    s.current = job;
    SecretInteger scratch;
    bool ahead_started = next_start == nullptr;
    int32_t found = -1;
    std::string marks;
    Outcome outcome;
    while ((outcome = decide(*job, &found, &marks)) == Outcome::Waiting) {
        bool fed = s.feed(*job, scratch);
        if (s.ahead != nullptr)
            fed = s.feed(*s.ahead, scratch) || fed;
        if (fed)
            continue;
        if (!ahead_started) {
            // Made once the workers have this search's first tasks.
            held.unlock();
            Job* next = new Job(next_start, next_bits, options);
            held.lock();
            s.ahead = next;
            ahead_started = true;
            continue;
        }
        // What was decided meanwhile is looked at again before waiting: a
        // result that came while the lock was let go has woken no one.
        if (!marks.empty()) {
            print_marks(held, &marks);
            continue;
        }
        s.progress.wait(held);
    }
    s.current = nullptr;
    s.retire(job);
    if (!ahead_started && outcome == Outcome::Found) {
        held.unlock();
        Job* next = new Job(next_start, next_bits, options);
        held.lock();
        s.ahead = next;
    }
    held.unlock();
    if (!marks.empty())
        rsa_print_search_mark(marks.c_str());
    if (outcome != Outcome::Found)
        return 0;
    mpz_add_ui(ret, start, static_cast<unsigned long>(found));
    std::printf("+ (distance %ld)\n", static_cast<long>(found));
    std::fflush(stdout);
    *distance = found;
    return 1;
}
