#ifndef PLCTAG_LIBRARY_H_
#define PLCTAG_LIBRARY_H_

/// The library's shared state: the tag table, the sessions, and the one
/// thread that drives every session's socket. All of it is guarded by
/// `mutex`; API calls hold it briefly and wait on `done` for their
/// operation, the I/O thread holds it except while it polls.

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>

#include "session.h"
#include "tag.h"

using Clock = std::chrono::steady_clock;

class Library {
public:
    /// The library, started on first use.
    static Library& Get();

    std::mutex mutex;
    std::condition_variable done;

    std::unordered_map<int32_t, std::unique_ptr<Tag>> tags;
    int idle_timeout_ms = 5000;
    int debug_level = 0;

    /// The tag with handle aId, or null.
    Tag* Find(int32_t aId);
    /// Registers aTag and gives it a handle.
    int32_t Add(std::unique_ptr<Tag> aTag);

    /// The session for aConfig's gateway and route, created when there is
    /// none; counts aTag in its references.
    void Attach(Tag* aTag);
    /// Removes aTag from its session (its pending operation is abandoned).
    void Detach(Tag* aTag);

    /// Starts aOp on aTag (status becomes pending) and wakes the I/O thread.
    void Start(Tag* aTag, TagOp aOp);
    /// Abandons aTag's pending operation with aStatus.
    void Abandon(Tag* aTag, int aStatus);

    /// Waits until aId's operation has finished or aDeadline has passed
    /// (then the operation is abandoned with PLCTAG_ERR_TIMEOUT). Returns
    /// the tag's status, PLCTAG_ERR_ABORT when the tag was destroyed.
    int Wait(std::unique_lock<std::mutex>& aLock, int32_t aId, Clock::time_point aDeadline);

    /// Wakes the I/O thread (after anything that changes what it must do).
    void Wake();

    /// Queues aEvent of aTag for its callback, if it has one; the I/O
    /// thread delivers the events in order, outside the lock.
    void Notify(Tag* aTag, int aEvent, int aStatus);
    /// The event of aTag's operation aOp completing.
    static int CompletionEvent(const Tag* aTag, TagOp aOp);

    /// Destroys every tag and closes every session (Forward Close,
    /// UnregisterSession), waiting at most aMaxWaitMs; with aStopThread
    /// (at exit) the I/O thread ends too.
    void Shutdown(int aMaxWaitMs, bool aStopThread);

private:
    Library();
    void run();
    void ensureThread();

    std::vector<std::unique_ptr<Session>> sessions_;
    int32_t next_id_ = 1;
    int wake_fd_ = -1;
    bool stop_ = false;
    bool running_ = false;
    std::thread thread_;
    std::vector<pollfd> pollfds_;
    std::vector<Session*> polled_;

    struct Event {
        tag_callback_func callback;
        int32_t id;
        int event;
        int status;
    };
    /// Delivers the queued events (called by the I/O thread with aLock held;
    /// releases it meanwhile).
    void deliver(std::unique_lock<std::mutex>& aLock);
    std::vector<Event> events_;      ///< queued, capacity kept
    std::vector<Event> delivering_;  ///< being delivered
};

#endif  // PLCTAG_LIBRARY_H_
