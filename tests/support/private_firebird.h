#ifndef TESTS_SUPPORT_PRIVATE_FIREBIRD_H_
#define TESTS_SUPPORT_PRIVATE_FIREBIRD_H_

/// A Firebird server of the test process's own: a fresh directory under
/// /tmp with its own configuration, security database (SYSDBA with the
/// given password), lock and temporary files, listening on a free TCP port
/// of 127.0.0.1. It is run through tools/firebird_private.sh, dies with the
/// process that started it, and never touches the system's server or
/// databases. Databases are made with tools/make_demo_db.sh.

#include <sys/types.h>

#include <string>

class PrivateFirebird {
public:
    explicit PrivateFirebird(std::string aPassword);
    ~PrivateFirebird();  ///< stops the server and removes the directory

    PrivateFirebird(const PrivateFirebird&) = delete;
    PrivateFirebird& operator=(const PrivateFirebird&) = delete;

    /// Starts the server (again on the same port after Stop()); false with
    /// the reason in *aError.
    bool Start(std::string* aError);
    /// Stops the server and waits for it to end.
    void Stop();
    /// Ends the server at once with SIGKILL (no shutdown of its own: its
    /// clients' connections break in the middle of whatever they do).
    void Kill();
    /// Holds the server still (SIGSTOP): it keeps its connections and
    /// answers nothing until Resume() (SIGCONT; harmless when running).
    void Pause();
    void Resume();
    bool Running() const { return m_pid > 0; }

    /// Creates aFile in the server's directory through the server:
    /// "demo" (schema and demo rows), "schema" (tables only) or "empty".
    /// Returns the full path, empty with the reason in *aError on failure.
    std::string CreateDatabase(const std::string& aFile, const std::string& aContent,
                               std::string* aError);

    const std::string& dir() const { return m_dir; }
    /// Process id of the running server, -1 when it is not running.
    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }
    const std::string& password() const { return m_password; }
    /// "127.0.0.1/port", the form of the database server setting.
    std::string server() const;

    /// The directory of the project's tools (tools/ of the source tree).
    static std::string ToolsDir();

private:
    bool startOnce(std::string* aError);

    std::string m_password;
    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

#endif  // TESTS_SUPPORT_PRIVATE_FIREBIRD_H_
