#pragma once

namespace bench {

// bench_memory --minutes N: the program signed in for N minutes with every
// timer running, sampled once a minute; prints the samples and the growth
// per hour after the first five minutes. Returns the exit code.
int runMemorySoak(int minutes);

} // namespace bench
