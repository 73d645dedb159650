#include "plc_handler.h"

#include <arpa/inet.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <spdlog/spdlog.h>

#include "libplctag.h"

namespace {

const char* const kTagPathStart = "protocol=ab-eip&gateway=";
const char* const kTagPathMiddle = "&path=1,0&plc=ControlLogix&elem_size=1&name=";

void reportCreate(int aStatus, const std::string& aTagName, bool aWithName)
{
    const char* text = plc_tag_decode_error(aStatus);
    if (aWithName)
        fprintf(stderr, "ERROR %s: Could not create tag: %s\n", text, aTagName.c_str());
    else
        fprintf(stderr, "ERROR %s: Could not create tag!\n", text);
    spdlog::error("ERROR {}: Could not create tag!", text);
}

void reportStatus(int aStatus)
{
    const char* text = plc_tag_decode_error(aStatus);
    fprintf(stderr, "Error setting up tag internal state. Error %s\n", text);
    spdlog::error("Error setting up tag internal state. Error {}", text);
}

void reportRead(int aStatus)
{
    const char* text = plc_tag_decode_error(aStatus);
    fprintf(stderr, "ERROR: Unable to read the data! Got error code %d: %s\n", aStatus, text);
    spdlog::error("ERROR: Unable to read the data! Got error code  {}: {}", aStatus, text);
}

void reportWrite(int aStatus)
{
    const char* text = plc_tag_decode_error(aStatus);
    fprintf(stderr, "ERROR: Unable to write the data! Got error code %d: %s\n", aStatus, text);
    spdlog::error("ERROR: Unable to write the data! Got error code  {}: {}", aStatus, text);
}

/// Destroys the tag handle when the call ends, whichever way.
class TagHandle {
public:
    explicit TagHandle(int32_t aTag) : m_tag(aTag) {}
    ~TagHandle()
    {
        if (m_tag >= 0)
            plc_tag_destroy(m_tag);
    }
    TagHandle(const TagHandle&) = delete;
    TagHandle& operator=(const TagHandle&) = delete;
    int32_t get() const { return m_tag; }

private:
    int32_t m_tag;
};

/// The tags of one batch in flight: each job with its handle and the status
/// of its current step. Every handle is destroyed with the batch.
class Batch {
public:
    struct Entry {
        TagJob* job;
        int32_t tag;
        int status;
        bool dropped;  ///< left out of the remaining steps, untried
    };

    Batch(int aTimeoutMs, const std::function<bool()>& aStop) : m_timeout_ms(aTimeoutMs), m_stop(aStop) {}
    ~Batch()
    {
        for (Entry& e : m_entries)
            plc_tag_destroy(e.tag);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    std::vector<Entry>& entries() { return m_entries; }

    /// Starts creating aJob's tag; false (with aJob failed) when the library
    /// refuses at once, and then *aStatus holds why.
    bool create(TagJob* aJob, const std::string& aAttributes, int* aStatus)
    {
        int32_t tag = plc_tag_create(aAttributes.c_str(), 0);
        if (tag < 0) {
            *aStatus = tag;
            aJob->outcome = TagOutcome::kFailed;
            return false;
        }
        m_entries.push_back(Entry{aJob, tag, PLCTAG_STATUS_PENDING, false});
        return true;
    }

    /// Waits until every entry's step has ended. A step that has not ended
    /// when no entry has moved on for the time-out is abandoned with
    /// PLCTAG_ERR_TIMEOUT. False when aStop asked to stop: every entry that
    /// had not ended is abandoned, its job not tried.
    bool wait()
    {
        using Clock = std::chrono::steady_clock;
        const auto timeout = std::chrono::milliseconds(m_timeout_ms);
        Clock::time_point moved = Clock::now();
        // Polled often while replies come, less often while none does.
        auto pause = std::chrono::microseconds(50);
        for (;;) {
            bool progressed = false;
            size_t pending = 0;
            for (Entry& e : m_entries) {
                if (e.status != PLCTAG_STATUS_PENDING)
                    continue;
                int status = plc_tag_status(e.tag);
                if (status == PLCTAG_STATUS_PENDING) {
                    ++pending;
                    continue;
                }
                e.status = status;
                progressed = true;
            }
            if (progressed) {
                moved = Clock::now();
                pause = std::chrono::microseconds(50);
            }
            if (pending == 0)
                return true;
            if (m_stop && m_stop()) {
                for (Entry& e : m_entries)
                    if (e.status == PLCTAG_STATUS_PENDING) {
                        plc_tag_abort(e.tag);
                        e.status = PLCTAG_ERR_ABORT;
                        e.job->outcome = TagOutcome::kNotTried;
                    }
                return false;
            }
            if (Clock::now() - moved >= timeout) {
                for (Entry& e : m_entries)
                    if (e.status == PLCTAG_STATUS_PENDING) {
                        plc_tag_abort(e.tag);
                        e.status = PLCTAG_ERR_TIMEOUT;
                    }
                return true;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, decltype(pause)(1000));
        }
    }

    /// Starts aStart on every entry still in play (status OK), waits for
    /// all, and fails (with aReport) those whose step failed. False when
    /// stopped.
    template <typename Start, typename Report>
    bool step(Start aStart, Report aReport)
    {
        for (Entry& e : m_entries) {
            if (!inPlay(e))
                continue;
            e.status = aStart(e.tag);
        }
        if (!wait())
            return false;
        for (Entry& e : m_entries) {
            if (e.dropped || e.job->outcome != TagOutcome::kNotTried || e.status == PLCTAG_STATUS_OK)
                continue;
            aReport(e);
            e.job->outcome = TagOutcome::kFailed;
        }
        return true;
    }

    /// Starts the create of every job's tag (aPathOf gives its attribute
    /// text) and waits for all. A tag path that is not safe, or a create
    /// that fails, fails its job: reported when aReport. False when stopped.
    template <typename PathOf>
    bool createAll(const std::string& aAddress, std::vector<TagJob*>& aJobs, PathOf aPathOf,
                   bool aReport)
    {
        for (TagJob* job : aJobs) {
            job->outcome = TagOutcome::kNotTried;
            int status = PLCTAG_ERR_BAD_PARAM;
            if (!PlcHandler::SafeTagPath(aAddress, job->tag_name) ||
                !create(job, aPathOf(job->tag_name), &status)) {
                job->outcome = TagOutcome::kFailed;
                if (aReport)
                    reportCreate(status, job->tag_name, true);
            }
        }
        return step([](int32_t) { return PLCTAG_STATUS_PENDING; }, [aReport](Entry& e) {
            if (aReport)
                reportCreate(e.status, e.job->tag_name, true);
        });
    }

    /// Every job still in play is confirmed when its tag holds the job's
    /// value, and failed when it does not.
    void confirmValues()
    {
        for (Entry& e : m_entries)
            if (inPlay(e))
                e.job->outcome = plc_tag_get_int32(e.tag, 0) == e.job->value ? TagOutcome::kConfirmed
                                                                              : TagOutcome::kFailed;
    }

    /// Neither failed nor dropped yet.
    static bool inPlay(const Entry& e)
    {
        return !e.dropped && e.job->outcome == TagOutcome::kNotTried && e.status == PLCTAG_STATUS_OK;
    }

private:
    std::vector<Entry> m_entries;
    int m_timeout_ms;
    const std::function<bool()>& m_stop;
};

/// Reads a tag unless its create has read its data already (the gateway's
/// own tag client does: the PLC's type sizes it); one whose data is still
/// shorter than the value (libplctag) is read first.
int readUnlessRead(int32_t aTag)
{
    return plc_tag_get_size(aTag) >= 4 ? PLCTAG_STATUS_OK : plc_tag_read(aTag, 0);
}

/// Drops the jobs that follow a failed job in a group that ends on a
/// failure: they stay untried.
void dropAfterFailures(std::vector<Batch::Entry>& aEntries, const std::vector<TagJob*>& aJobs)
{
    // The entries are in the order of the jobs, without those whose create failed.
    bool ended = false;
    size_t next = 0;
    for (size_t i = 0; i < aJobs.size(); ++i) {
        if (i == 0 || aJobs[i]->group != aJobs[i - 1]->group)
            ended = false;
        bool hasEntry = next < aEntries.size() && aEntries[next].job == aJobs[i];
        if (hasEntry && ended)
            aEntries[next].dropped = true;
        if (hasEntry)
            ++next;
        if (aJobs[i]->outcome == TagOutcome::kFailed && aJobs[i]->ends_group)
            ended = true;
    }
}

}  // namespace

bool PlcHandler::CheckLibrary()
{
    if (plc_tag_check_lib_version(2, 1, 0) == PLCTAG_STATUS_OK)
        return true;
    fprintf(stderr, "Required compatible library version %d.%d.%d not available!", 2, 1, 0);
    fflush(stderr);
    return false;
}

bool PlcHandler::SafeTagPath(const std::string& ip_address, const std::string& tag_name)
{
    in_addr parsed;
    if (inet_pton(AF_INET, ip_address.c_str(), &parsed) != 1 ||
        ip_address.find('\0') != std::string::npos)
        return false;
    if (tag_name.empty())
        return false;
    for (unsigned char c : tag_name)
        if (c == '&' || c == '=' || c == ' ' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string PlcHandler::prepareTagPath(std::string ip_address, std::string tag_name)
{
    return kTagPathStart + ip_address + kTagPathMiddle + tag_name;
}

bool PlcHandler::writeTag(std::string ip_address, std::string tag_name, float value)
{
    return write(ip_address, tag_name, Value{Kind::kFloat, value, 0, false});
}

bool PlcHandler::writeTag(std::string ip_address, std::string tag_name, int value)
{
    return write(ip_address, tag_name, Value{Kind::kInt, 0.0f, value, false});
}

bool PlcHandler::writeTag(std::string ip_address, std::string tag_name, bool value)
{
    return write(ip_address, tag_name, Value{Kind::kBool, 0.0f, 0, value});
}

bool PlcHandler::write(const std::string& ip_address, const std::string& tag_name,
                       const Value& aValue)
{
    bool withName = aValue.kind == Kind::kInt;
    // Database values that could add or change attributes are refused.
    if (!SafeTagPath(ip_address, tag_name)) {
        reportCreate(PLCTAG_ERR_BAD_PARAM, tag_name, withName);
        return false;
    }
    int32_t created = plc_tag_create(prepareTagPath(ip_address, tag_name).c_str(), m_timeout_ms);
    if (created < 0) {
        reportCreate(created, tag_name, withName);
        return false;
    }
    TagHandle tag(created);
    int rc = plc_tag_status(tag.get());
    if (rc != PLCTAG_STATUS_OK) {
        reportStatus(rc);
        return false;
    }
    rc = plc_tag_read(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportRead(rc);
        return false;
    }
    switch (aValue.kind) {
    case Kind::kFloat:
        printf("line 136\n%f\n", double(plc_tag_get_float32(tag.get(), 0)));
        plc_tag_set_float32(tag.get(), 0, aValue.f);
        break;
    case Kind::kInt:
        plc_tag_set_int32(tag.get(), 0, aValue.i);
        break;
    case Kind::kBool:
        plc_tag_set_bit(tag.get(), 0, aValue.b ? 1 : 0);
        break;
    }
    rc = plc_tag_write(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportWrite(rc);
        return false;
    }
    rc = plc_tag_read(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportRead(rc);
        return false;
    }
    switch (aValue.kind) {
    case Kind::kFloat: {
        float back = plc_tag_get_float32(tag.get(), 0);
        printf("line 156\n%f\n", double(back));
        return back == aValue.f;
    }
    case Kind::kInt:
        return plc_tag_get_int32(tag.get(), 0) == aValue.i;
    case Kind::kBool: {
        int bit = plc_tag_get_bit(tag.get(), 0);
        if (bit < 0)
            reportRead(bit);
        return BitConfirms(bit, aValue.b);
    }
    }
    return false;
}

void PlcHandler::writeTags(const std::string& ip_address, std::vector<TagJob*>& jobs,
                           const std::function<bool()>& aStop)
{
    Batch batch(m_timeout_ms, aStop);
    auto pathOf = [&](const std::string& aTagName) { return prepareTagPath(ip_address, aTagName); };
    if (!batch.createAll(ip_address, jobs, pathOf, true))
        return;
    auto read = [](int32_t aTag) { return plc_tag_read(aTag, 0); };
    auto readFailed = [](Batch::Entry& e) { reportRead(e.status); };
    if (!batch.step(readUnlessRead, readFailed))
        return;
    if (aStop && aStop()) {
        for (TagJob* job : jobs)
            if (job->outcome != TagOutcome::kFailed)
                job->outcome = TagOutcome::kNotTried;
        return;
    }
    std::vector<Batch::Entry>& entries = batch.entries();
    dropAfterFailures(entries, jobs);
    for (Batch::Entry& e : entries)
        if (Batch::inPlay(e))
            plc_tag_set_int32(e.tag, 0, e.job->value);
    if (!batch.step([](int32_t aTag) { return plc_tag_write(aTag, 0); },
                    [](Batch::Entry& e) { reportWrite(e.status); }))
        return;
    if (!batch.step(read, readFailed))
        return;
    batch.confirmValues();
}

void PlcHandler::checkTags(const std::string& ip_address, std::vector<TagJob*>& jobs,
                           const std::function<bool()>& aStop)
{
    Batch batch(m_timeout_ms, aStop);
    auto pathOf = [&](const std::string& aTagName) { return prepareTagPath(ip_address, aTagName); };
    if (!batch.createAll(ip_address, jobs, pathOf, false))
        return;
    // A tag whose create has read its data holds the PLC's value already.
    if (!batch.step(readUnlessRead, [](Batch::Entry&) {}))
        return;
    batch.confirmValues();
}

void PlcHandler::test(const std::string& aAddress)
{
    if (!CheckLibrary())
        return;
    int32_t created =
        plc_tag_create(prepareTagPath(aAddress, "units_10015901").c_str(), m_timeout_ms);
    if (created < 0) {
        reportCreate(created, "units_10015901", false);
        return;
    }
    TagHandle tag(created);
    int rc = plc_tag_status(tag.get());
    if (rc != PLCTAG_STATUS_OK) {
        reportStatus(rc);
        return;
    }
    rc = plc_tag_read(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportRead(rc);
        return;
    }
    int size = plc_tag_get_int_attribute(tag.get(), "elem_size", 0);
    int count = plc_tag_get_int_attribute(tag.get(), "elem_count", 0);
    fprintf(stderr, "Tag has %d elements each of %d bytes.\n", count, size);
    for (int i = 0; i < count; ++i)
        printf("%d\n", plc_tag_get_bit(tag.get(), i * size));
    for (int i = 0; i < count; ++i)
        plc_tag_set_bit(tag.get(), i * size, 1);
    rc = plc_tag_write(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportWrite(rc);
        return;
    }
    rc = plc_tag_read(tag.get(), m_timeout_ms);
    if (rc != PLCTAG_STATUS_OK) {
        reportRead(rc);
        return;
    }
    for (int i = 0; i < count; ++i)
        printf("line 93\n%d\n", plc_tag_get_bit(tag.get(), i * size));
}
