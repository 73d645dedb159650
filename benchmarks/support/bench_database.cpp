/*
 * Starts the server, creates the database and opens the log, in that order because the log lives
 * in the server's directory. The settings are filled in only when all three succeed.
 */
#include "bench_database.h"

#include <iostream>
#include <random>

#include "applog.h"

bool StartBenchDatabase(const std::string& aFileName, BenchDatabase* aOut)
{
    std::random_device rd;
    aOut->server = std::make_unique<PrivateFirebird>("bench " + std::to_string(rd()));
    PrivateFirebird& server = *aOut->server;
    std::string error;
    if (!server.Start(&error)) {
        std::cerr << "cannot start the private Firebird server: " << error << std::endl;
        return false;
    }
    std::string file = server.CreateDatabase(aFileName, "schema", &error);
    // An empty file name means the database was not created; the log is then not opened and error
    // keeps the first reason.
    if (file.empty() || !applog::Init(server.dir() + "/bench_log.txt", &error)) {
        std::cerr << error << std::endl;
        return false;
    }
    aOut->settings = DatabaseSettings{server.server(), file, "SYSDBA", server.password()};
    return true;
}
