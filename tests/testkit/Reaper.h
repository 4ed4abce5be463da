#pragma once
// Child processes die with the test. Called first thing in main(): the process forks, the
// child returns and runs the tests, and the parent stays behind as their reaper. It is a
// child subreaper, so whatever the tests start and leave (a stand-in they did not stop,
// the jobs the stand-in launchctl starts in sessions of their own) is handed to it when
// its own parent ends; when the tests end, however they end, it kills what is left and
// exits with their status. The tests die with it too.

namespace kd::test {

// Returns in the child only; the parent exits.
void runUnderReaper();

}  // namespace kd::test
