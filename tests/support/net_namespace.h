#ifndef TESTS_SUPPORT_NET_NAMESPACE_H_
#define TESTS_SUPPORT_NET_NAMESPACE_H_

#include <string>

/// A network namespace of the test's own with a veth pair tnv0 198.18.0.1/24
/// and tnv1 198.18.0.2/24 (both ends inside it). While the object lives the
/// calling thread works inside the namespace; the destructor returns to the
/// original one and deletes the namespace. Needs root.
class NetNamespace {
public:
    NetNamespace() = default;
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;
    ~NetNamespace();

    /// Creates and enters the namespace; false with the reason in *aWhy.
    bool Enter(std::string* aWhy);

private:
    std::string name_;
    int home_ = -1;
    bool created_ = false;
    bool entered_ = false;
};

#endif  // TESTS_SUPPORT_NET_NAMESPACE_H_
