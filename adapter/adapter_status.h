#ifndef ADAPTER_STATUS_H_
#define ADAPTER_STATUS_H_

/// The adapter's status snapshot for the status page (see snapshot.h): its
/// mode, the stack's counters, the open sessions and connections, the
/// sensor publisher's cycles and the recent warnings and errors. Written
/// from the network loop at most once a second, into storage reserved at
/// start-up: writing never allocates and never waits for the status page.

#include <string>

class AdapterStatus {
public:
    explicit AdapterStatus(const std::string& aRuntimeDir);
    ~AdapterStatus();
    AdapterStatus(const AdapterStatus&) = delete;
    AdapterStatus& operator=(const AdapterStatus&) = delete;

    /// Writes the snapshot when the last one is a second old (by the stack
    /// clock); otherwise returns at once. On the stack's thread.
    void Pass(bool aAdapterMode);
    /// The last snapshot, saying that the adapter has stopped.
    void Stopped(bool aAdapterMode);

private:
    void write(const char* aState, bool aAdapterMode);

    struct Impl;
    Impl* m_impl;
};

#endif  // ADAPTER_STATUS_H_
