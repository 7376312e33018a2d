#pragma once
// Start-up guards for the standard streams, called first thing by every
// program.
namespace zentrik {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Without
// this, the first files a program opens take those numbers, and whatever it
// prints to its console lands inside them.
void reopenClosedStandardStreams();

// Ignores SIGPIPE: a console that went away (a closed pipe) makes writes to it
// fail instead of ending the run; the result files are what counts.
void ignoreBrokenPipe();

}  // namespace zentrik
