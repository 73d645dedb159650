/*
 * Resolves each named setting from the environment, then the settings file, then a built-in table,
 * and turns the resulting texts into checked structures for the three programs. The file is read
 * once, on the first lookup that needs it, into state shared under one mutex; Reload makes the
 * next lookup read it again. The loaders collect texts first, then refuse on a file error, then
 * check values one by one, stopping at the first bad one. They fill a local structure and copy it
 * out at the end, so a failed load leaves the caller's structure as it was.
 */
#include "settings.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>

namespace settings {

namespace {

const char* const kDefaultSettingsFile = "/etc/kestrel/gateway.conf";

// The one list of known names: a name absent here is refused from the file and missing from the
// help. Each meaning must start with one of the prefixes the help text filters on, or no program's
// help shows it. Defaults are dereferenced without a null test, so a setting without one needs ""
// rather than a null pointer.
const std::vector<Setting> kSettings = {
    {"EIP_IP_ADDRESS", "10.10.10.253", false, "adapter: IPv4 address of the EtherNet/IP interface"},
    {"EIP_NETWORK_MASK", "255.255.255.0", false, "adapter: network mask of that interface"},
    {"EIP_GATEWAY", "0.0.0.1", false, "adapter: default gateway reported by the TCP/IP Interface object"},
    {"EIP_HOST_NAME", "kestrel", false, "adapter: host name reported by the TCP/IP Interface object"},
    {"EIP_DOMAIN_NAME", "local", false, "adapter: domain name reported by the TCP/IP Interface object"},
    {"EIP_MAC_ADDRESS", "00:15:C5:BF:D0:87", false, "adapter: MAC address reported by the Ethernet Link object (':' or '-' separated)"},
    {"EIP_SERIAL_NUMBER", "123456789", false, "adapter: device serial number of the Identity object"},
    {"EIP_LOG_FILE", "cip_log.txt", false, "adapter: log file (1 000 000 bytes each, 5 files)"},
    {"EIP_PUBLISH_PERIOD_MS", "5000", false, "adapter: milliseconds between two cycles of the sensor publisher"},
    {"EIP_TRACE_LEVEL", "15", false, "adapter: stack traces on standard output, the sum of 1 error, 2 warning, 4 state, 8 info"},
    {"EIP_REGISTER_TIMEOUT_MS", "10000", false, "adapter: a TCP connection without a registered session this long is closed"},
    {"EIP_IDLE_SESSION_MS", "10000", false, "adapter: with every session slot held, a peer silent this long and owning no connection gives its slot to a new one"},
    {"TAGPUSHER_LOG_FILE", "/root/apps/kestrel/logs/ethernet_ip_log.txt", false, "tag writer: log file (1 000 000 bytes each, 5 files)"},
    {"TAGPUSHER_CYCLE_MS", "5000", false, "tag writer: wait between two update cycles, in milliseconds"},
    {"TAGPUSHER_TAG_TIMEOUT_MS", "1000", false, "tag writer: time-out of each tag create, read and write, in milliseconds"},
    {"TAGPUSHER_PLC_IDLE_MS", "5000", false, "tag writer: milliseconds a PLC session stays open after its last tag"},
    {"KESTREL_DB_SERVER", "127.0.0.1", false, "both: Firebird server host, optionally host/port"},
    {"KESTREL_DB_FILE", "/root/apps/kestrel/kestrel_v1.fdb", false, "both: database file on that server"},
    {"KESTREL_DB_USER", "SYSDBA", false, "both: database user"},
    {"KESTREL_DB_PASSWORD", "tulipvase", true, "both: database password (secret)"},
    {"KESTREL_RUNTIME_DIR", "/run/kestrel", false, "all three: directory of the programs' status snapshots"},
    {"STATUS_HTTP_ADDRESS", "127.0.0.1", false, "status page: IPv4 address it listens on"},
    {"STATUS_HTTP_PORT", "8080", false, "status page: TCP port it listens on"},
    {"STATUS_HTTP_USER", "", false, "status page: user name of HTTP basic authentication (none when empty)"},
    {"STATUS_HTTP_PASSWORD", "", true, "status page: password of HTTP basic authentication (secret)"},
    {"STATUS_OLD_READING_MINUTES", "15", false, "status page: a reading older than this is marked old"},
};

// Guards the s_file_ variables below. The settings table is constant and is read without it.
std::mutex s_mutex;
bool s_file_loaded = false;
std::string s_file_path;
std::map<std::string, std::string> s_file_values;
std::string s_file_error;
std::vector<std::string> s_file_warnings;

std::string trim(const std::string& aText)
{
    // Carriage returns count as blanks, so a file with Windows line ends gives the same values.
    size_t first = aText.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    size_t last = aText.find_last_not_of(" \t\r\n");
    return aText.substr(first, last - first + 1);
}

// The caller must hold s_mutex. The mutex is not recursive, so nothing called from here may take
// it again; Find is fine because it reads the constant table alone.
void loadFileLocked()
{
    if (s_file_loaded)
        return;
    // Set before the file is touched, so a failed load is remembered with its error and not
    // retried at each lookup until Reload clears the flag.
    s_file_loaded = true;
    s_file_values.clear();
    s_file_path.clear();
    s_file_error.clear();
    s_file_warnings.clear();

    // The default file is optional; a file named by KESTREL_SETTINGS_FILE
    // must be there and readable.
    const char* configured = getenv("KESTREL_SETTINGS_FILE");
    // An empty KESTREL_SETTINGS_FILE counts as not set, and the default path is used.
    bool named = configured && *configured;
    std::string path = named ? configured : kDefaultSettingsFile;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (named)
            s_file_error = "KESTREL_SETTINGS_FILE names '" + path + "': " + strerror(errno);
        return;
    }
    std::ifstream in(path);
    // Opening a directory for reading can succeed on Linux and fail only at the first read, so the
    // type is tested as well and reported as EISDIR.
    if (!in || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        if (named)
            s_file_error = "KESTREL_SETTINGS_FILE names '" + path + "': " + strerror(err);
        return;
    }
    s_file_path = path;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' splits the line, so a value may contain more of them: NAME=a=b gives the
        // value a=b.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // One surrounding pair of quotes is dropped after trimming, which lets a value keep blanks
        // at its ends. The length test leaves a value that is a single quote character as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!Find(name)) {
            s_file_warnings.push_back(path + ":" + std::to_string(number) + ": unknown setting " + name +
                                      " (ignored)");
            continue;
        }
        // When a name appears twice in the file, the later line wins.
        s_file_values[name] = value;
    }
    // The loop ends at the end of the file and on a read error alike; bad() tells them apart.
    // Values read before the error stay in the map, but the program loaders refuse to go on once
    // the error text is set.
    if (in.bad())
        s_file_error = "settings file '" + path + "': " + strerror(errno);
}

}  // namespace

const std::vector<Setting>& All()
{
    return kSettings;
}

// Linear search with exact, case-sensitive comparison. The pointer leads into the constant table,
// so it stays valid while the program runs; nullptr means the name is unknown.
const Setting* Find(const std::string& aName)
{
    for (const Setting& s : kSettings)
        if (aName == s.name)
            return &s;
    return nullptr;
}

std::string Value(const Setting& aSetting)
{
    // A variable that is set but empty still wins over the file and the default, so the
    // environment can blank a setting. It is read anew at each call, unlike the file's values.
    const char* env = getenv(aSetting.name);
    if (env)
        return env;
    std::lock_guard<std::mutex> lock(s_mutex);
    loadFileLocked();
    auto it = s_file_values.find(aSetting.name);
    if (it != s_file_values.end())
        return it->second;
    return aSetting.default_value;
}

std::string Value(const std::string& aName)
{
    // An unknown name gives an empty string, which the caller cannot tell from a setting whose
    // value is empty.
    const Setting* s = Find(aName);
    return s ? Value(*s) : std::string();
}

std::string Describe(const Setting& aSetting)
{
    // For a secret the value is not even looked up, so the text is the same whether it is set or
    // not.
    return std::string(aSetting.name) + "=" + (aSetting.secret ? "********" : Value(aSetting));
}

std::vector<std::string> DefaultSecretWarnings()
{
    std::vector<std::string> warnings;
    for (const Setting& s : kSettings) {
        // A secret with an empty default is left out, since there is no built-in value to warn
        // about. The comparison is by value, so a deployment that sets the default text explicitly
        // is warned as well.
        if (s.secret && *s.default_value && Value(s) == s.default_value)
            warnings.push_back(std::string(s.name) +
                               " is the built-in default, which is published: the deployment "
                               "should set its own (in the settings file)");
    }
    return warnings;
}

std::string SettingsFilePath()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    loadFileLocked();
    return s_file_path;
}

// Loads the file if that has not happened yet, so the answer does not depend on an earlier Value()
// call. Empty when the file was read without error or the optional default file could not be used.
std::string FileError()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    loadFileLocked();
    return s_file_error;
}

std::vector<std::string> FileWarnings()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    loadFileLocked();
    return s_file_warnings;
}

void Reload()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // The old values stay in memory but are not served: each reader calls loadFileLocked under the
    // lock first, and that clears them before reading again.
    s_file_loaded = false;
}

}  // namespace settings

namespace {

/// The value of an address setting as four dotted decimal numbers from 0 to
/// 255, in host byte order; false when it is anything else.
bool dottedQuad(const std::string& aText, uint32_t* aValue)
{
    in_addr addr;
    // inet_pton takes the full four-number form alone, so short forms such as "10.1" are refused.
    if (inet_pton(AF_INET, aText.c_str(), &addr) != 1)
        return false;
    *aValue = ntohl(addr.s_addr);
    return true;
}

/// An IPv4 address setting; on failure the message names it and its value.
bool checkAddress(const char* aName, const std::string& aValue, std::string* aError)
{
    uint32_t value;
    if (dottedQuad(aValue, &value))
        return true;
    if (aError)
        *aError = std::string(aName) + " must be a dotted IPv4 address (four numbers from 0 to 255), not '" + aValue + "'";
    return false;
}

/// A network mask: a dotted address whose one bits are all at the top.
bool checkMask(const char* aName, const std::string& aValue, std::string* aError)
{
    uint32_t value;
    if (dottedQuad(aValue, &value) && (~value & (~value + 1)) == 0)
        return true;
    if (aError)
        *aError = std::string(aName) + " must be a contiguous network mask such as 255.255.255.0, not '" +
                  aValue + "'";
    return false;
}

}  // namespace

// Takes the four values as they are, with no check. A broken settings file does not show here
// either, so the caller has to ask settings::FileError() itself, as the loaders below do.
DatabaseSettings LoadDatabaseSettings()
{
    DatabaseSettings db;
    db.server = settings::Value("KESTREL_DB_SERVER");
    db.file = settings::Value("KESTREL_DB_FILE");
    db.user = settings::Value("KESTREL_DB_USER");
    db.password = settings::Value("KESTREL_DB_PASSWORD");
    return db;
}

namespace {
// Declared ahead because the adapter's loader uses it before its definition further down; all
// unnamed namespaces of one source file are the same namespace.
bool millisecondsSetting(const char* aName, int aMin, int aMax, int* aOut, std::string* aError);
}  // namespace

bool LoadAdapterSettings(AdapterSettings* aOut, std::string* aError)
{
    AdapterSettings s;
    s.ip_address = settings::Value("EIP_IP_ADDRESS");
    s.network_mask = settings::Value("EIP_NETWORK_MASK");
    s.gateway = settings::Value("EIP_GATEWAY");
    s.host_name = settings::Value("EIP_HOST_NAME");
    s.domain_name = settings::Value("EIP_DOMAIN_NAME");
    s.mac_address = settings::Value("EIP_MAC_ADDRESS");
    s.log_file = settings::Value("EIP_LOG_FILE");
    s.database = LoadDatabaseSettings();

    // Comes before the value checks: after a failed read the values may be mere defaults, and the
    // file is the reason to report.
    std::string file_error = settings::FileError();
    if (!file_error.empty()) {
        if (aError)
            *aError = file_error;
        return false;
    }
    if (!checkAddress("EIP_IP_ADDRESS", s.ip_address, aError) ||
        !checkMask("EIP_NETWORK_MASK", s.network_mask, aError) ||
        !checkAddress("EIP_GATEWAY", s.gateway, aError))
        return false;

    std::string serial = settings::Value("EIP_SERIAL_NUMBER");
    char* end = nullptr;
    errno = 0;
    unsigned long long value = serial.empty() ? 0 : strtoull(serial.c_str(), &end, 10);
    // The empty test must come first, since end is still null then. errno was cleared above
    // because strtoull sets it on overflow but does not reset it. A leading minus is refused
    // separately because strtoull negates into the unsigned range: -18446744073709551615 would
    // come out as 1.
    if (serial.empty() || *end != '\0' || errno != 0 || value > 0xffffffffull ||
        serial[0] == '-') {
        if (aError)
            *aError = "EIP_SERIAL_NUMBER must be a number from 0 to 4294967295, not '" + serial + "'";
        return false;
    }
    s.serial_number = uint32_t(value);

    std::string period = settings::Value("EIP_PUBLISH_PERIOD_MS");
    errno = 0;
    unsigned long long ms = period.empty() ? 0 : strtoull(period.c_str(), &end, 10);
    // The limit is 24 hours, which fits the 32-bit field; 0 is accepted. With an empty text, end
    // still points into the serial number, so the empty test again has to stand before it is used.
    if (period.empty() || *end != '\0' || errno != 0 || ms > 86400000ull || period[0] == '-') {
        if (aError)
            *aError = "EIP_PUBLISH_PERIOD_MS must be a number of milliseconds from 0 to 86400000, not '" +
                      period + "'";
        return false;
    }
    s.publish_period_ms = uint32_t(ms);

    std::string level = settings::Value("EIP_TRACE_LEVEL");
    errno = 0;
    long bits = level.empty() ? -1 : strtol(level.c_str(), &end, 10);
    // 15 is 1 + 2 + 4 + 8, all trace kinds together; 0 selects none of them.
    if (level.empty() || *end != '\0' || errno != 0 || bits < 0 || bits > 15) {
        if (aError)
            *aError = "EIP_TRACE_LEVEL must be a number from 0 to 15, not '" + level + "'";
        return false;
    }
    s.trace_level = int(bits);
    if (!millisecondsSetting("EIP_REGISTER_TIMEOUT_MS", 100, 3600000, &s.register_timeout_ms, aError) ||
        !millisecondsSetting("EIP_IDLE_SESSION_MS", 100, 3600000, &s.idle_session_ms, aError))
        return false;
    *aOut = s;
    return true;
}

namespace {

/// A whole number of milliseconds from aMin to aMax in setting aName.
bool millisecondsSetting(const char* aName, int aMin, int aMax, int* aOut, std::string* aError)
{
    std::string text = settings::Value(aName);
    char* end = nullptr;
    errno = 0;
    long value = text.empty() ? 0 : strtol(text.c_str(), &end, 10);
    // Both bounds are inclusive and are compared as long, before the value is narrowed to int.
    // Trailing text is refused: "5000ms" stops the parse at the m. On failure *aOut keeps its
    // value.
    if (text.empty() || *end != '\0' || errno != 0 || value < aMin || value > aMax) {
        if (aError)
            *aError = std::string(aName) + " must be a number of milliseconds from " +
                      std::to_string(aMin) + " to " + std::to_string(aMax) + ", not '" + text +
                      "'";
        return false;
    }
    *aOut = int(value);
    return true;
}

}  // namespace

bool LoadTagWriterSettings(TagWriterSettings* aOut, std::string* aError)
{
    TagWriterSettings s;
    s.log_file = settings::Value("TAGPUSHER_LOG_FILE");
    s.database = LoadDatabaseSettings();
    std::string file_error = settings::FileError();
    if (!file_error.empty()) {
        if (aError)
            *aError = file_error;
        return false;
    }
    // A wait of 0 is allowed for the cycle and for the idle session, while the tag time-out must
    // be at least 1 ms.
    if (!millisecondsSetting("TAGPUSHER_CYCLE_MS", 0, 3600000, &s.cycle_ms, aError) ||
        !millisecondsSetting("TAGPUSHER_TAG_TIMEOUT_MS", 1, 600000, &s.tag_timeout_ms, aError) ||
        !millisecondsSetting("TAGPUSHER_PLC_IDLE_MS", 0, 3600000, &s.plc_idle_ms, aError))
        return false;
    *aOut = s;
    return true;
}

std::string LoadRuntimeDir()
{
    // Not checked here; the status page's loader refuses an empty result itself.
    return settings::Value("KESTREL_RUNTIME_DIR");
}

bool LoadStatusPageSettings(StatusPageSettings* aOut, std::string* aError)
{
    StatusPageSettings s;
    s.address = settings::Value("STATUS_HTTP_ADDRESS");
    s.user = settings::Value("STATUS_HTTP_USER");
    s.password = settings::Value("STATUS_HTTP_PASSWORD");
    s.runtime_dir = LoadRuntimeDir();
    s.database = LoadDatabaseSettings();
    std::string file_error = settings::FileError();
    if (!file_error.empty()) {
        if (aError)
            *aError = file_error;
        return false;
    }
    if (!checkAddress("STATUS_HTTP_ADDRESS", s.address, aError))
        return false;
    std::string port = settings::Value("STATUS_HTTP_PORT");
    char* end = nullptr;
    errno = 0;
    long value = port.empty() ? 0 : strtol(port.c_str(), &end, 10);
    // Port 0 is refused because binding to it lets the system pick a port, and nobody would know
    // where the page is.
    if (port.empty() || *end != '\0' || errno != 0 || value < 1 || value > 65535) {
        if (aError)
            *aError = "STATUS_HTTP_PORT must be a TCP port from 1 to 65535, not '" + port + "'";
        return false;
    }
    s.port = int(value);
    std::string minutes = settings::Value("STATUS_OLD_READING_MINUTES");
    errno = 0;
    value = minutes.empty() ? 0 : strtol(minutes.c_str(), &end, 10);
    // 525600 minutes are 365 days of 1440 minutes.
    if (minutes.empty() || *end != '\0' || errno != 0 || value < 1 || value > 525600) {
        if (aError)
            *aError = "STATUS_OLD_READING_MINUTES must be a number of minutes from 1 to 525600, not '" +
                      minutes + "'";
        return false;
    }
    s.old_reading_minutes = int(value);
    // True when exactly one of the two is empty. Both empty is accepted and means no
    // authentication.
    if (s.user.empty() != s.password.empty()) {
        if (aError)
            *aError = "STATUS_HTTP_USER and STATUS_HTTP_PASSWORD must be set together";
        return false;
    }
    // Basic authentication sends user and password joined by a colon and splits at the first one,
    // so a user "a:b" would be read as user "a" with the rest in the password.
    if (s.user.find(':') != std::string::npos) {
        if (aError)
            *aError = "STATUS_HTTP_USER must not contain ':', not '" + s.user + "'";
        return false;
    }
    // The built-in default is not empty, so this happens when the environment or the file sets the
    // name to nothing.
    if (s.runtime_dir.empty()) {
        if (aError)
            *aError = "KESTREL_RUNTIME_DIR must name a directory";
        return false;
    }
    *aOut = s;
    return true;
}
