/*
 * Redirects descriptor 1 itself and keeps a duplicate of the original, whose presence marks the
 * quiet state.
 */
#include "quiet_stdout.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

QuietStdout::~QuietStdout()
{
    Quiet(false);
}

void QuietStdout::Quiet(bool aQuiet)
{
    if (aQuiet == (saved_stdout_ >= 0))
        return;
    // Buffered text must go out before the switch, or it would end up at the new destination.
    fflush(stdout);
    if (aQuiet) {
        saved_stdout_ = dup(1);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
    }
    else {
        dup2(saved_stdout_, 1);
        close(saved_stdout_);
        saved_stdout_ = -1;
    }
}
