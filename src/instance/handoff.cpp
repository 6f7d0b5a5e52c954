/*
 * Passes the launches still queued in a quitting owner to newly started processes. hand_off stops
 * the threads, gathers the launches, removes the old record and reserves the lock; HandOff then
 * starts a process with the first sequence and forwards the others to whoever owns the instance.
 * run alternates wait_until_taken and forward_waiting until nothing waits, and when either gives
 * up, it releases the lock and has what is left started launch by launch. The steps in hand_off
 * depend on their order: the queue is emptied only after the threads have been joined.
 */
#include "instance/handoff.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "base/log.h"

namespace orv::instance {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() { return log::target("orv::instance"); }

using Sequence = std::vector<OpenRequest>;

void stop_listening(Instance::Fields& fields)
{
    {
        // Set under the gate, so code that holds the gate sees one state throughout.
        const std::lock_guard gate(fields.shutdown->gate);
        fields.shutdown->quitting.store(true);
    }
    const char byte = 1;
    // The byte on the wake descriptor is sent before the join, which would otherwise wait on a
    // listener that has not been woken.
    [[maybe_unused]] const auto ignored = ::write(fields.wake.get(), &byte, 1);
    if (fields.listener.joinable())
        fields.listener.join();
    ::unlink(socket_path(fields.runtime).c_str());
    std::vector<ConnectionThreads::Worker> workers;
    {
        const std::lock_guard lock(fields.threads->mutex);
        // The list is swapped out under the mutex and joined outside it: a worker that needs the
        // mutex to finish would otherwise deadlock with this thread.
        workers.swap(fields.threads->workers);
    }
    for (auto& worker : workers)
        worker.thread.join();
}

Sequence collect(Instance::Fields& fields)
{
    // The first launch, then the held one, then the queue: this order is kept through the whole
    // hand-off. try_receive does not wait, so the loop ends when the queue is empty.
    Sequence list;
    if (fields.first)
        list.push_back(std::move(*fields.first));
    if (fields.held)
        list.push_back(std::move(*fields.held));
    fields.first.reset();
    fields.held.reset();
    if (fields.launches) {
        while (auto launch = fields.launches->try_receive())
            list.push_back(std::move(*launch));
        fields.launches.reset();
    }
    return list;
}

void reserve_lock(int fd)
{
    const Timings t = timings();
    for (int attempt = 1; attempt <= t.reserve_attempts; ++attempt) {
        // The lease must stay within lease_span or lease_active ignores it; the defaults are 22 s
        // and 23 s. With 6 attempts and 100 ms between them, giving up takes about half a second,
        // and the hand-off goes on regardless.
        auto set = set_modified(fd, wall_after(t.lease_ahead));
        if (set)
            return;
        logger().warn("Could not reserve the lock for the hand-off: {}", set.error().message);
        if (attempt < t.reserve_attempts)
            pause_for(t.reserve_pause);
    }
    logger().warn("Could not reserve the lock for the hand-off; it passes down with the Orv started");
}

// Counts launches, not sequences: runs of 2 and 3 give 5. This is the number a started process is
// told to expect.
std::size_t count(const std::deque<Sequence>& runs)
{
    std::size_t total = 0;
    for (const auto& run : runs)
        total += run.size();
    return total;
}

Sequence flatten(std::deque<Sequence> runs)
{
    Sequence out;
    for (auto& run : runs)
        for (auto& launch : run)
            out.push_back(std::move(launch));
    return out;
}

enum class Look { Taken, Failed, WindowOver };

// One hand-off in progress: the process being watched and the sequences still to pass on.
class HandOff {
public:
    explicit HandOff(Instance::Fields& fields) : m_fields(fields) {}

    void run(Sequence list);

private:
    std::optional<int> lock_fd() const
    {
        // Empty once the lock has been released. The descriptor is only lent; m_fields keeps
        // owning it.
        return m_fields.lock.valid() ? std::optional<int>(m_fields.lock.get()) : std::nullopt;
    }
    std::optional<Spawned> start(const Sequence& sequence, std::size_t handed, std::optional<int> fd)
    {
        return relaunch_runs(m_fields.runtime, m_fields.executable, sequence, handed, fd);
    }
    Look look();
    bool wait_until_taken();
    bool forward_waiting();
    void one_by_one(Sequence launches);
    // Gives the lock up and starts the current sequence and every waiting one launch by launch.
    void start_rest_alone();
    // Capped, so a process started late gets no time beyond the deadline of the whole hand-off.
    void reset_window() { m_window = std::min(m_deadline, Monotonic::now() + timings().window); }

    Instance::Fields& m_fields;
    std::optional<Spawned> m_spawned;
    // The sequence the watched process was started with, kept so that it can be started again.
    Sequence m_current;
    // Sequences not yet passed on, oldest first; one leaves only when it is forwarded, given to a
    // process of its own or handed to a fallback.
    std::deque<Sequence> m_waiting;
    Monotonic::time_point m_deadline{};
    Monotonic::time_point m_window{};
};

// Polls until the process has taken its launches, has failed or has used up its window. The state
// is read before the clock, so even an expired window gets one look.
Look HandOff::look()
{
    const bool restore = !m_current.empty() && m_current.front().is_restore();
    for (;;) {
        const auto seen = endpoint_of(m_fields.runtime, m_spawned->pid());
        const auto status = m_spawned->exit_status();
        // A restoring successor waits for this process to end before it gets ready.
        if ((seen.names && seen.ready) || status == 0 || (restore && seen.names))
            return Look::Taken;
        // Status 0 was dealt with above, so a status here is a failure; an empty one falls through
        // to the window test.
        if (status) {
            m_spawned->delete_launch_file();
            return Look::Failed;
        }
        if (Monotonic::now() >= m_window)
            return Look::WindowOver;
        pause_for(timings().look);
    }
}

// Returns false when a fallback has ended the hand-off.
bool HandOff::wait_until_taken()
{
    for (;;) {
        const Look seen = look();
        if (seen == Look::Taken)
            break;
        const bool owns = endpoint_of(m_fields.runtime, m_spawned->pid()).names && !m_spawned->failed();
        if (owns) {
            if (Monotonic::now() >= m_deadline) {
                logger().warn("The new Orv owns but is slow to open; the rest go to it as it is");
                break;
            }
            // An owner that is merely slow is not replaced: its window is stretched to the
            // deadline, and the next look waits that long.
            m_window = m_deadline;
            continue;
        }
        if (Monotonic::now() >= m_deadline) {
            logger().warn("The new Orv never took {}; the launches start on their own", debug(m_current));
            m_spawned->end();
            start_rest_alone();
            return false;
        }
        logger().warn("The new Orv did not take its launches; starting it again");
        m_spawned->end();
        // The same launches go to a new process along with the lock. With the default 20 s window
        // and 60 s deadline, processes that all hang are started at about 0, 20 and 40 s before
        // the fallback.
        m_spawned = start(m_current, count(m_waiting), lock_fd());
        if (!m_spawned) {
            logger().warn("No Orv started again for {}; the launches start on their own", debug(m_current));
            start_rest_alone();
            return false;
        }
        reset_window();
    }
    // A process can count as taken by exiting with status 0 without the record naming it. It is
    // then not the owner, so its lease is passed to clear_hand_off.
    if (!endpoint_of(m_fields.runtime, m_spawned->pid()).names)
        clear_hand_off(m_fields.runtime, m_spawned->lease());
    return true;
}

// Forwards the first waiting sequence; returns false when a fallback has ended the hand-off.
bool HandOff::forward_waiting()
{
    Error error;
    for (;;) {
        auto forwarded = forward_all(m_fields.runtime, m_waiting.front(), m_deadline, Handed::Yes);
        if (forwarded) {
            // Removed only after success, so a failed attempt is repeated with the same sequence.
            m_waiting.pop_front();
            return true;
        }
        error = forwarded.error();
        const auto now = Monotonic::now();
        if (now >= m_window || now >= m_deadline)
            break;
        pause_for(timings().look);
    }
    if (Monotonic::now() >= m_deadline) {
        logger().warn("The new Orv did not take the launches ({}); they start on their own", error.message);
        // Released first, so that the processes started next can get the lock.
        m_fields.lock.reset();
        one_by_one(flatten(std::move(m_waiting)));
        return false;
    }
    logger().warn("The new Orv did not take the launches ({}); starting one for them", error.message);
    Sequence sequence = std::move(m_waiting.front());
    m_waiting.pop_front();
    // No lock is handed over here, as an earlier process has already taken its launches.
    auto spawned = start(sequence, count(m_waiting), std::nullopt);
    if (!spawned) {
        logger().warn("No Orv started for {}; they keep trying the owner", debug(sequence));
        // Back to the front to keep the order; run then looks at the earlier process again and
        // retries.
        m_waiting.push_front(std::move(sequence));
    } else {
        m_spawned = std::move(spawned);  // the earlier process keeps running
        m_current = std::move(sequence);
    }
    reset_window();
    return true;
}

void HandOff::one_by_one(Sequence launches)
{
    start_each(m_fields.runtime, m_fields.executable, std::move(launches), Monotonic::now() + timings().window);
}

void HandOff::start_rest_alone()
{
    m_fields.lock.reset();
    m_waiting.push_front(std::move(m_current));
    one_by_one(flatten(std::move(m_waiting)));
}

void HandOff::run(Sequence list)
{
    auto runs = sequences(std::move(list));
    // The list must not be empty, which hand_off ensures; front would otherwise have nothing to
    // refer to.
    m_current = std::move(runs.front());
    for (std::size_t i = 1; i < runs.size(); ++i)
        m_waiting.push_back(std::move(runs[i]));

    m_spawned = start(m_current, count(m_waiting), lock_fd());
    if (!m_spawned) {
        logger().warn("No Orv started for {}; starting one bare to forward them to", debug(m_current));
        // The sequence that could not be started becomes the first to forward, and the bare
        // process carries an empty request in its place. If that fails too, the launches are
        // recorded as lost.
        m_waiting.push_front(std::move(m_current));
        m_current = Sequence{OpenRequest(Paths{})};
        m_spawned = start(m_current, count(m_waiting), lock_fd());
        if (!m_spawned) {
            logger().warn("No Orv could be started; the launches queued are lost");
            record_lost(flatten(std::move(m_waiting)), "no Orv could be started");
            m_fields.lock.reset();
            return;
        }
    }
    m_deadline = Monotonic::now() + timings().hand_off_deadline;
    m_window = Monotonic::now() + timings().window;

    for (;;) {
        if (!wait_until_taken())
            return;
        if (m_waiting.empty())
            break;
        if (!forward_waiting())
            return;
    }
    m_spawned.reset();  // released, not stopped
    // A flock lasts while any descriptor of the same open file remains, so closing this one does
    // not take it from a process that inherited another.
    m_fields.lock.reset();
}

}  // namespace

void hand_off(Instance::Fields fields)
{
    if (!fields.shutdown)
        return;
    stop_listening(fields);
    auto list = collect(fields);
    // With nothing queued no successor is started, and neither the record nor the lock file's time
    // is touched.
    if (list.empty())
        return;
    ::unlink(endpoint_path(fields.runtime).c_str());
    // Done before the first process starts, so the lease already stands while that process is
    // coming up.
    if (fields.lock.valid())
        reserve_lock(fields.lock.get());
    HandOff(fields).run(std::move(list));
}

}  // namespace orv::instance
