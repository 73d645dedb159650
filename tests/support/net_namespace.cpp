#include "net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

bool NetNamespace::Enter(std::string* aWhy)
{
    if (geteuid() != 0) {
        *aWhy = "needs root to create a network namespace (ip netns add)";
        return false;
    }
    name_ = "tessel_net_" + std::to_string(getpid());
    const std::string cmds[] = {
        "ip netns add " + name_,
        "ip -n " + name_ + " link set lo up",
        "ip -n " + name_ + " link add tnv0 type veth peer name tnv1",
        "ip -n " + name_ + " addr add 198.18.0.1/24 dev tnv0",
        "ip -n " + name_ + " addr add 198.18.0.2/24 dev tnv1",
        "ip -n " + name_ + " link set dev tnv0 up",
        "ip -n " + name_ + " link set dev tnv1 up",
    };
    for (const std::string& c : cmds) {
        if (system((c + " 2>/dev/null").c_str()) != 0) {
            *aWhy = "'" + c + "' failed";
            return false;
        }
        created_ = true;
    }
    home_ = open("/proc/thread-self/ns/net", O_RDONLY);
    int ns = open(("/run/netns/" + name_).c_str(), O_RDONLY);
    entered_ = home_ >= 0 && ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0)
        close(ns);
    if (!entered_)
        *aWhy = "setns failed";
    return entered_;
}

NetNamespace::~NetNamespace()
{
    if (entered_)
        setns(home_, CLONE_NEWNET);
    if (home_ >= 0)
        close(home_);
    if (created_ && system(("ip netns del " + name_ + " 2>/dev/null").c_str()) != 0) {
        // nothing more to do; the namespace goes with its last user
    }
}
