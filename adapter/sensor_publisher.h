#ifndef EXAMPLES_POSIX_SENSOR_PUBLISHER_H_
#define EXAMPLES_POSIX_SENSOR_PUBLISHER_H_

/// The sensor publisher: the adapter's worker thread. Every cycle (5 s by
/// default, setting EIP_PUBLISH_PERIOD_MS) it reads the published sensors
/// and the settings table from the sensor database (on a connection kept
/// from cycle to cycle, made again after a cycle in which a call failed),
/// follows the mode the settings select ("server": "cip" publishes, "eip"
/// leaves the PLCs to the tag writer), and in adapter mode builds the image
/// of assembly 100 and marks every published sensor "UP" or "DOWN" by
/// whether a scanner holds a registered session.
///
/// A cycle whose reads fail (database down, table missing) changes nothing:
/// the image keeps its last contents, the mode and the sensors' states stay
/// as they are, and the next cycle tries again.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway_mode.h"
#include "image_handover.h"
#include "image_layout.h"
#include "sensor.h"
#include "settings.h"

/// What a cycle does after its reads; the worker runs one per period.
class SensorPublisher {
public:
    /// Records a sensor's new PLC state in the database; true on success.
    using StateWriter = std::function<bool(const std::string& aMac, const std::string& aState)>;

    explicit SensorPublisher(ImageHandover& aOut) : m_out(aOut) {}

    /// Runs the mode handling and, in adapter mode, publishing for the
    /// cycle's reads. A read without a value (it failed) ends the cycle
    /// without any change.
    void RunCycle(const std::optional<std::vector<Sensor>>& aSensors,
                  const std::optional<std::map<std::string, std::string>>& aCommon,
                  const StateWriter& aWriteState);

    /// The image as the publisher last built it.
    const SensorImage& Image() const { return m_image; }

private:
    void publish(const std::vector<Sensor>& aSensors,
                 const std::map<std::string, std::string>& aCommon,
                 const StateWriter& aWriteState);
    void updatePlcState(const Sensor& aSensor, const StateWriter& aWriteState);

    ImageHandover& m_out;
    SensorImage m_image;
    /// The mode from cycle to cycle (its running indicator is the shared
    /// runningIndicator, read before and stored after each cycle's step).
    ModeState m_mode;
};

/// Database and period of the worker; called before the thread starts.
void ConfigureWorkFunc(const DatabaseSettings& aDatabase, std::chrono::milliseconds aPeriod);

/// The worker thread's body: prints "thread star!!!t", then runs one cycle
/// per period ("thread run!", the wait, the cycle) until StopWorkFunc().
/// The first wait ends as soon as WorkFuncStackReady() is called (at the
/// latest after one period), so that the image holds the readings as soon
/// as scanners can reach it.
/// Nothing a cycle throws leaves it: the cycle is reported and the next one
/// runs as usual.
void workFunc();

/// Tells workFunc that the stack's listeners are open: its first cycle runs now.
void WorkFuncStackReady();

/// What workFunc's cycles took, for the status snapshot; any thread.
struct PublisherCycles {
    uint64_t cycles = 0;         ///< cycles run
    double duration_s = 0;       ///< duration of the last one
    double last_good_end_s = 0;  ///< wall-clock end of the last one without a database failure; 0: none
};
PublisherCycles LastPublisherCycles();

/// Asks workFunc to end: its wait ends at once, a running cycle finishes.
void StopWorkFunc();

/// Waits until workFunc has returned, at most aTimeout; true when it has.
bool WaitWorkFuncEnd(std::chrono::milliseconds aTimeout);

#endif  // EXAMPLES_POSIX_SENSOR_PUBLISHER_H_
