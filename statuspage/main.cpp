// statuspage: the gateway's status page and metrics, read-only. It reads
// the sensor database and the snapshots that eipadapter and tagpusher write,
// and serves what it found over HTTP; neither daemon waits for it.

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "http_server.h"
#include "program_info.h"
#include "service_notify.h"
#include "settings.h"
#include "snapshot.h"
#include "status_db.h"
#include "status_model.h"

namespace {

/// How often the database and the snapshots are read.
const std::chrono::milliseconds kPollPeriod{1000};

// Runs the status page on three threads beside the HTTP workers: main serves HTTP, a poller feeds
// the model once a second, and a third waits for a stop signal. s_stop, guarded by s_mutex and
// announced through s_wake, ends the poller; it is set by the signal thread, or by main once Run()
// returns. Settings are loaded and the port is bound before these threads start, so a failure
// there ends the program at once with status 2 or 3.
const programinfo::Usage kUsage = {
    "statuspage",
    "The gateway's status page: serves the page, /api/status (JSON) and /metrics\n"
    "(Prometheus text) on STATUS_HTTP_ADDRESS:STATUS_HTTP_PORT, from the sensor\n"
    "database (read-only) and the snapshots that eipadapter and tagpusher write to\n"
    "KESTREL_RUNTIME_DIR; runs until SIGINT, SIGHUP or SIGTERM (exit status 0).\n"
    "Exit status 3: the HTTP listener could not be opened.\n",
    programinfo::Scope::kStatusPage,
    "STATUS_HTTP_PORT=8081 KESTREL_RUNTIME_DIR=/tmp/kestrel KESTREL_DB_PASSWORD=... statuspage",
};

std::mutex s_mutex;
std::condition_variable s_wake;
bool s_stop = false;

bool loopback(const std::string& aAddress)
{
    return aAddress.compare(0, 4, "127.") == 0;
}

void poll(StatusModel& aModel, const DatabaseSettings& aDatabase)
{
    StatusDatabase db(aDatabase);
    // Starts as true so that a first failure is printed and a first success is not; after that
    // only a change is.
    bool lastOk = true;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        DatabaseView view;
        std::string error;
        bool ok = db.Read(&view, &error);
        const int64_t now = snapshot::NowMs();
        aModel.UpdateDatabase(ok, std::move(view), error, now);
        aModel.UpdateSnapshots();
        if (ok != lastOk) {
            if (ok)
                printf("The sensor database answers again\n");
            else
                printf("Cannot read the sensor database: %s\n", error.c_str());
            lastOk = ok;
        }
        // Deadlines advance by whole periods, so the time spent reading does not stretch the
        // cycle.
        next += kPollPeriod;
        std::unique_lock<std::mutex> lock(s_mutex);
        // The predicate also catches a stop that was set before the wait began.
        if (s_wake.wait_until(lock, next, [] { return s_stop; }))
            return;
        // After a long read the missed periods are dropped: if the read took 5 s, next lies 4 s
        // back, and without the reset the passes owed would run back to back.
        if (std::chrono::steady_clock::now() > next + kPollPeriod)
            next = std::chrono::steady_clock::now();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (int code = programinfo::HandleArguments(argc, argv, kUsage); code >= 0)
        return code;
    // The HTTP threads would each get a heap arena of their own; two are
    // plenty for answers of a few kilobytes and keep the program small.
    mallopt(M_ARENA_MAX, 2);
    for (const std::string& warning : settings::FileWarnings())
        fprintf(stderr, "Warning: %s\n", warning.c_str());
    for (const std::string& warning : settings::DefaultSecretWarnings())
        fprintf(stderr, "Warning: %s\n", warning.c_str());
    StatusPageSettings conf;
    std::string error;
    if (!LoadStatusPageSettings(&conf, &error)) {
        fprintf(stderr, "Bad setting: %s\n", error.c_str());
        return 2;
    }

    // Signals are taken by one thread of their own.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // New threads inherit this mask, so it must be set before the first one starts; otherwise a
    // signal could end the process through another thread instead of reaching sigwait().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up during an answer then causes a write error rather than ending the
    // program.
    signal(SIGPIPE, SIG_IGN);

    StatusModel model({conf.runtime_dir, conf.old_reading_minutes});
    StatusHttp http(model, {conf.address, conf.port, conf.user, conf.password});
    if (!http.Bind(&error)) {
        fprintf(stderr, "statuspage: %s\n", error.c_str());
        return 3;
    }
    if (!loopback(conf.address) && conf.user.empty())
        fprintf(stderr,
                "Warning: the status page listens on %s, beyond the loopback interface, without "
                "authentication; set STATUS_HTTP_USER and STATUS_HTTP_PASSWORD\n",
                conf.address.c_str());
    printf("Status page on http://%s:%d/ (snapshots in %s)\n", conf.address.c_str(), conf.port,
           conf.runtime_dir.c_str());

    std::thread poller(poll, std::ref(model), conf.database);
    servicenotify::Ready();
    std::thread([&http, stopSignals] {
        int signum = 0;
        sigwait(&stopSignals, &signum);
        printf("Caught signal %d\n", signum);
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_stop = true;
        }
        s_wake.notify_all();
        http.Stop();
    }).detach();

    bool served = http.Run();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // A stop that was asked for counts as success whatever Run() returned. s_stop is then set
        // for the case where serving failed on its own, since join() would otherwise wait forever.
        served = served || s_stop;
        s_stop = true;
    }
    s_wake.notify_all();
    poller.join();
    return served ? 0 : 1;
}
