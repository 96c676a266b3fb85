// The process's standard streams, made safe before anything else runs.
#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// library's own descriptor (the X connection, say) can take its number and
// receive the log; and ignores SIGPIPE, so a log reader that goes away only
// makes log writes fail.
void protectStandardStreams();
