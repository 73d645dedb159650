#ifndef SHARED_SETTINGS_H_
#define SHARED_SETTINGS_H_

/// Deployment settings of both programs.
///
/// Every setting has a built-in default. A deployment overrides it with an
/// environment variable of the setting's name, or with a line NAME=value in
/// the settings file (KESTREL_SETTINGS_FILE, by default
/// /etc/kestrel/gateway.conf when it exists). The environment wins over the
/// file. Settings marked secret are never printed or logged.

#include <stdint.h>

#include <string>
#include <vector>

namespace settings {

/// One setting: its name (also the environment variable), default, meaning.
struct Setting {
    const char* name;
    const char* default_value;
    bool secret;
    const char* meaning;
};

/// Every setting of both programs, in the order the README lists them.
const std::vector<Setting>& All();

/// The setting of that name; nullptr when there is none.
const Setting* Find(const std::string& aName);

/// The effective value of a setting (environment, then file, then default).
std::string Value(const Setting& aSetting);
/// The effective value of the setting of that name (empty for an unknown name).
std::string Value(const std::string& aName);

/// "NAME=value" for the setting, with "********" in place of a secret value.
std::string Describe(const Setting& aSetting);

/// Warnings about secrets that still hold their built-in default, which is
/// published with the programs: one line per such setting, naming it but
/// never its value. Each program prints and logs them once at start.
std::vector<std::string> DefaultSecretWarnings();

/// Path of the settings file in use, or empty when there is none.
std::string SettingsFilePath();

/// Why the settings file named by KESTREL_SETTINGS_FILE cannot be used
/// (missing, unreadable), naming it; empty when it was read or when no file
/// is named and the default file does not exist.
std::string FileError();

/// One line per unknown setting name in the settings file, naming the file,
/// the line and the name; such lines are ignored.
std::vector<std::string> FileWarnings();

/// Forgets what was read from the settings file so that the next Value()
/// reads it again (used after the file or KESTREL_SETTINGS_FILE changed).
void Reload();

}  // namespace settings

/// How to reach the sensor database.
struct DatabaseSettings {
    std::string server;    ///< host, optionally host/port, of the Firebird server
    std::string file;      ///< database file on the server
    std::string user;
    std::string password;  ///< secret
};

/// Start-up values of the adapter program.
struct AdapterSettings {
    std::string ip_address;
    std::string network_mask;
    std::string gateway;
    std::string host_name;
    std::string domain_name;
    std::string mac_address;
    uint32_t serial_number = 0;
    std::string log_file;
    uint32_t publish_period_ms = 5000;  ///< between two sensor publisher cycles
    int trace_level = 15;  ///< stack trace bits: 1 error, 2 warning, 4 state, 8 info
    /// A TCP connection that has not registered a session this long is closed.
    int register_timeout_ms = 10000;
    /// With every slot held, a newcomer takes the slot of a peer silent this
    /// long that owns no class-1 or class-3 connection.
    int idle_session_ms = 10000;
    DatabaseSettings database;
};

/// Start-up values of the tag writer.
struct TagWriterSettings {
    std::string log_file;
    int cycle_ms = 5000;        ///< wait between two update cycles
    int tag_timeout_ms = 1000;  ///< time-out of each tag create, read and write
    /// How long the PLC tag library keeps a PLC's session open after its
    /// last tag handle (plc_tag_set_int_attribute(0, "idle_timeout_ms", ...)).
    int plc_idle_ms = 5000;
    DatabaseSettings database;
};

/// Start-up values of the status page program.
struct StatusPageSettings {
    std::string address = "127.0.0.1";  ///< IPv4 address of its HTTP listener
    int port = 8080;
    std::string user;      ///< basic authentication; none when empty
    std::string password;  ///< secret
    int old_reading_minutes = 15;  ///< a reading older than this is marked old
    std::string runtime_dir;       ///< where the daemons' snapshots are
    DatabaseSettings database;
};

DatabaseSettings LoadDatabaseSettings();

/// The directory of the programs' status snapshots (KESTREL_RUNTIME_DIR).
std::string LoadRuntimeDir();

/// Fills *aOut; false with a message in *aError when a value is unusable
/// (the message names the setting and its value) or the settings file named
/// by KESTREL_SETTINGS_FILE cannot be read. The adapter's addresses must be
/// dotted IPv4 addresses and its network mask a contiguous mask.
bool LoadAdapterSettings(AdapterSettings* aOut, std::string* aError);
bool LoadTagWriterSettings(TagWriterSettings* aOut, std::string* aError);
/// The status page's settings; its address must be a dotted IPv4 address,
/// user and password are set together or not at all.
bool LoadStatusPageSettings(StatusPageSettings* aOut, std::string* aError);

#endif  // SHARED_SETTINGS_H_
