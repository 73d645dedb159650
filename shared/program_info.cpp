/*
 * Builds the --help and --version output and turns the command line into either an exit code or
 * -1, which tells the caller to go on. The settings part of the help is generated from the table
 * behind settings::All(), filtered by the prefix of each meaning, so a new table entry shows up
 * without a change here.
 */
#include "program_info.h"

#include <stdio.h>
#include <string.h>

#include "settings.h"

namespace programinfo {

namespace {

/// The prefix of a setting's meaning that says which program reads it.
bool concerns(const settings::Setting& aSetting, Scope aScope, std::string* aMeaning)
{
    const char* own = aScope == Scope::kAdapter     ? "adapter: "
                      : aScope == Scope::kTagWriter ? "tag writer: "
                                                    : "status page: ";
    // The shared prefixes match for every scope, so the status page's help lists the "both: "
    // database settings too. "both: database user" comes out as "database user".
    for (const char* prefix : {own, "both: ", "all three: "}) {
        size_t n = strlen(prefix);
        if (strncmp(aSetting.meaning, prefix, n) == 0) {
            *aMeaning = aSetting.meaning + n;
            return true;
        }
    }
    return false;
}

}  // namespace

const char* Version()
{
    return KESTREL_VERSION;
}

std::string UsageText(const Usage& aUsage)
{
    std::string text = std::string("Usage: ") + aUsage.program + " [--help | --version]\n\n";
    text += aUsage.description;
    text += "\nSettings (environment variable, or NAME=value in the settings file named by\n"
            "KESTREL_SETTINGS_FILE, else /etc/kestrel/gateway.conf when it exists; the\n"
            "environment wins):\n";
    for (const settings::Setting& s : settings::All()) {
        std::string meaning;
        if (!concerns(s, aUsage.scope, &meaning))
            continue;
        // An empty default is tested before secrecy, so a secret without a default reads "none",
        // while one with a default is announced but not printed.
        const char* shown = !*s.default_value ? "none" : s.secret ? "built in, never shown" : s.default_value;
        text += std::string("  ") + s.name + " (default " + shown +
                ")\n      " + meaning + "\n";
    }
    text += "A bad setting ends the program with exit status 2 and \"Bad setting: ...\" on\n"
            "standard error.\n\nExample:\n  ";
    text += aUsage.example;
    text += "\n";
    return text;
}

int HandleArguments(int argc, char** argv, const Usage& aUsage)
{
    if (argc < 2)
        return -1;
    const std::string arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
        fputs(UsageText(aUsage).c_str(), stdout);
        return 0;
    }
    if (argc == 2 && arg == "--version") {
        printf("%s %s\n", aUsage.program, Version());
        return 0;
    }
    // A known option gets this far only with something after it, so argv[2] exists and is the
    // argument to name: "--help x" complains about x.
    const bool known = arg == "--help" || arg == "-h" || arg == "--version";
    fprintf(stderr, "%s: unknown argument '%s' (%s --help shows the usage)\n", aUsage.program,
            known ? argv[2] : argv[1], aUsage.program);
    return 2;
}

}  // namespace programinfo
