// A name server stand-in for the tests, built into the test program itself:
// the program's own getaddrinfo answers every name under ".lookup.test" and
// hands any other name to the system's. No query for these names ever leaves
// the machine; ShimActive() says whether this program's getaddrinfo is the
// one every library of the process calls (libcurl's included), and a test
// checks it before it looks any name up.
//
//   <anything>.slow.lookup.test   127.0.0.1 after 1 s, holding one socket
//                                 meanwhile as a resolver does (none is sent)
//   <anything>.never.lookup.test  no answer: EAI_AGAIN after 30 s, or when
//                                 ReleaseLookups() is called
//   any other name under it       EAI_NONAME
#pragma once

namespace ostrel::testing {

bool ShimActive();
// Lookups of the two kinds above started so far, and those still running.
int LookupsStarted();
int LookupsRunning();
// Ends every "never" lookup running now.
void ReleaseLookups();

}  // namespace ostrel::testing
