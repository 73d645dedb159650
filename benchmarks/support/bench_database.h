#ifndef BENCHMARKS_SUPPORT_BENCH_DATABASE_H_
#define BENCHMARKS_SUPPORT_BENCH_DATABASE_H_

/// The database a benchmark works against: a private Firebird server of its
/// own (stopped with the program), one database with the reference schema,
/// and the program's log in the server's directory.

#include <memory>
#include <string>

#include "private_firebird.h"
#include "settings.h"

struct BenchDatabase {
    std::unique_ptr<PrivateFirebird> server;
    DatabaseSettings settings;  ///< how the programs' code reaches the database
};

/// Starts the server and creates aFileName in it; false, with the reason on
/// standard error, when either fails.
bool StartBenchDatabase(const std::string& aFileName, BenchDatabase* aOut);

#endif  // BENCHMARKS_SUPPORT_BENCH_DATABASE_H_
