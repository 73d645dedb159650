/*
 * Keeps a process-wide table of tags and lets one background thread drive the sessions that carry
 * their requests. API calls take the mutex, change a tag or a session queue through calls such as
 * Start and Detach, and write to an eventfd that pulls the thread out of poll(). The thread's loop
 * advances the sessions, delivers callbacks with the mutex released, polls the sockets and hands
 * ready ones back to their session. Wait sleeps on the condition variable until the tag's
 * operation is cleared. Shutdown empties the tag table first, then gives the sessions time to
 * close.
 */
#include "library.h"

#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "libplctag.h"
#include "trace.h"

namespace {

void shutdownAtExit()
{
    Library::Get().Shutdown(1000, true);
}

}  // namespace

Library& Library::Get()
{
    // Never destroyed: the process may still call in while other statics go.
    static Library* library = new Library();
    return *library;
}

Library::Library()
{
    // The codecs' trace lines are for the adapter's console; the client
    // reports through its statuses.
    g_TESSEL_TRACE_LEVEL = 0;
    // Non-blocking, so that neither Wake nor the I/O thread can stall on it while holding the
    // mutex.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pollfds_.reserve(64);
    polled_.reserve(64);
    // Room for the events of many operations at once, so that delivering
    // them allocates nothing in the steady state.
    events_.reserve(512);
    delivering_.reserve(512);
    atexit(shutdownAtExit);
}

Tag* Library::Find(int32_t aId)
{
    auto found = tags.find(aId);
    return found == tags.end() ? nullptr : found->second.get();
}

int32_t Library::Add(std::unique_ptr<Tag> aTag)
{
    while (next_id_ <= 0 || tags.count(next_id_)) {
        next_id_ = next_id_ <= 0 ? 1 : next_id_ + 1;
    }
    int32_t id = next_id_++;
    aTag->id = id;
    tags[id] = std::move(aTag);
    return id;
}

void Library::Attach(Tag* aTag)
{
    ensureThread();
    Session* session = nullptr;
    for (auto& s : sessions_) {
        if (s->Serves(aTag->config)) {
            session = s.get();
            break;
        }
    }
    if (!session) {
        sessions_.push_back(std::make_unique<Session>(aTag->config));
        session = sessions_.back().get();
    }
    ++session->refs;
    aTag->session = session;
}

void Library::Detach(Tag* aTag)
{
    if (!aTag->session) {
        return;
    }
    aTag->session->Remove(aTag);
    --aTag->session->refs;
    aTag->session = nullptr;
    Wake();
}

void Library::Notify(Tag* aTag, int aEvent, int aStatus)
{
    if (aTag->callback) {
        // The event copies the callback and the handle, so it can still be delivered after the tag
        // has been destroyed.
        events_.push_back(Event{aTag->callback, aTag->id, aEvent, aStatus});
        Wake();
    }
}

int Library::CompletionEvent(const Tag* aTag, TagOp aOp)
{
    if (aOp == TagOp::kWrite) {
        return PLCTAG_EVENT_WRITE_COMPLETED;
    }
    // Until created is set, a finished read counts as the tag's creation, so callers must ask for
    // the event before they set that flag.
    return aTag->created ? PLCTAG_EVENT_READ_COMPLETED : PLCTAG_EVENT_CREATED;
}

void Library::deliver(std::unique_lock<std::mutex>& aLock)
{
    if (events_.empty()) {
        return;
    }
    // The swap leaves an empty queue for events that arrive while the lock is released, and both
    // vectors keep their capacity. Holding the lock here would deadlock a callback that calls back
    // into the library.
    delivering_.swap(events_);
    aLock.unlock();
    for (const Event& e : delivering_) {
        e.callback(e.id, e.event, e.status);
    }
    aLock.lock();
    delivering_.clear();
}

void Library::Start(Tag* aTag, TagOp aOp)
{
    if (aTag->created) {
        Notify(aTag, aOp == TagOp::kWrite ? PLCTAG_EVENT_WRITE_STARTED : PLCTAG_EVENT_READ_STARTED,
               PLCTAG_STATUS_PENDING);
    }
    aTag->op = aOp;
    aTag->frag_offset = 0;
    aTag->status = PLCTAG_STATUS_PENDING;
    aTag->session->Enqueue(aTag);
    Wake();
}

void Library::Abandon(Tag* aTag, int aStatus)
{
    if (aTag->op == TagOp::kNone) {
        return;
    }
    aTag->session->Remove(aTag, aStatus == PLCTAG_ERR_TIMEOUT);
    TagOp op = aTag->op;
    aTag->op = TagOp::kNone;
    aTag->status = aStatus;
    Notify(aTag, aStatus == PLCTAG_ERR_TIMEOUT ? CompletionEvent(aTag, op) : PLCTAG_EVENT_ABORTED, aStatus);
    aTag->created = true;
    Wake();
}

int Library::Wait(std::unique_lock<std::mutex>& aLock, int32_t aId, Clock::time_point aDeadline)
{
    for (;;) {
        Tag* tag = Find(aId);
        if (!tag) {
            return PLCTAG_ERR_ABORT;
        }
        // Checked before the deadline, so that an operation finished just in time reports its own
        // status instead of a time-out.
        if (tag->op == TagOp::kNone) {
            return tag->status;
        }
        if (Clock::now() >= aDeadline) {
            Abandon(tag, PLCTAG_ERR_TIMEOUT);
            return PLCTAG_ERR_TIMEOUT;
        }
        ++tag->waiters;
        done.wait_until(aLock, aDeadline);
        // The mutex was released during the wait, so the tag may be gone and the old pointer
        // stale.
        tag = Find(aId);
        if (tag) {
            --tag->waiters;
        }
    }
}

void Library::Wake()
{
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void) ignored;
}

void Library::ensureThread()
{
    if (!running_) {
        running_ = true;
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
}

void Library::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop_) {
        Clock::time_point now = Clock::now();
        int poll_ms = -1;
        pollfds_.clear();
        polled_.clear();
        // The wake descriptor takes entry 0, so the session of pollfds_[i] is polled_[i - 1].
        pollfds_.push_back(pollfd{wake_fd_, POLLIN, 0});
        for (size_t i = 0; i < sessions_.size();) {
            Session* session = sessions_[i].get();
            session->Advance(now, idle_timeout_ms, &poll_ms);
            if (session->Finished()) {
                sessions_.erase(sessions_.begin() + long(i));
                continue;
            }
            if (session->Fd() >= 0 && session->PollEvents()) {
                pollfds_.push_back(pollfd{session->Fd(), session->PollEvents(), 0});
                polled_.push_back(session);
            }
            ++i;
        }
        deliver(lock);
        if (!events_.empty()) {
            continue;  // a callback started more: serve it first
        }
        lock.unlock();
        // A Wake since the mutex was released leaves the eventfd readable, so poll() returns at
        // once and the change is not missed.
        int ready = poll(pollfds_.data(), nfds_t(pollfds_.size()), poll_ms);
        lock.lock();
        if (ready <= 0) {
            continue;
        }
        if (pollfds_[0].revents) {
            uint64_t count;
            ssize_t ignored = read(wake_fd_, &count, sizeof count);
            (void) ignored;
        }
        now = Clock::now();
        // Drop may have closed a socket while the mutex was released; its session then reports
        // another descriptor and the event is ignored.
        for (size_t i = 1; i < pollfds_.size(); ++i) {
            // Sessions are only deleted by this thread, above.
            if (pollfds_[i].revents && polled_[i - 1]->Fd() == pollfds_[i].fd) {
                polled_[i - 1]->OnEvents(pollfds_[i].revents, now);
            }
        }
    }
}

void Library::Shutdown(int aMaxWaitMs, bool aStopThread)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (auto& entry : tags) {
        Abandon(entry.second.get(), PLCTAG_ERR_ABORT);
        Detach(entry.second.get());
    }
    tags.clear();
    done.notify_all();
    // Attach starts the thread before it creates a session, so without a thread there is nothing
    // to close.
    if (!running_) {
        return;
    }
    for (auto& s : sessions_) {
        s->CloseSoon();
    }
    Wake();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(aMaxWaitMs);
    while (!sessions_.empty() && Clock::now() < deadline) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.lock();
    }
    // What has not closed by now is dropped; the I/O thread deletes it
    // (it may be polling it right now).
    for (auto& s : sessions_) {
        s->Drop();
    }
    Wake();
    if (!aStopThread) {
        // The I/O thread stays for the next tag: starting threads over and
        // over costs more than one that sleeps in poll().
        return;
    }
    stop_ = true;
    Wake();
    lock.unlock();
    thread_.join();
    lock.lock();
    running_ = false;
    // Must follow the join: until then the I/O thread may still hold pointers to these sessions in
    // polled_.
    sessions_.clear();
}
