// startup.h: process set-up that must happen before anything else runs.
#pragma once

namespace tessel::cli {

// Reopens any closed standard descriptor on the null device, so no file the program opens can
// take the place of standard input, output or error, and ignores the broken-pipe signal, so a
// write to a closed pipe is an ordinary write error. SIGINT, SIGTERM and SIGHUP, unless they were
// ignored, first remove the temporary files this process has in the output directory, then end it
// as they would have.
void prepare_process();

}  // namespace tessel::cli
