// CPU time of the whole process and of the calling thread, for the
// benchmarks that state what the plug-in costs its host: GetProcessTimes and
// GetThreadTimes on Windows, getrusage and the thread CPU clock elsewhere.
//
// Any thread may call these; they read the system's own accounting.
#pragma once

namespace handcast::platform {

// User plus system CPU time used so far by every thread of this process, in
// seconds; negative when the system cannot tell.
double ProcessCpuSeconds();

// The same for the calling thread alone.
double ThreadCpuSeconds();

}  // namespace handcast::platform
