// The switches of the host's speed-ups (fastpaths.h).
#include "platform/host/hostseam.h"

HostFastPaths FastPaths;

void HostSetFastPaths(const HostFastPaths& paths) { FastPaths = paths; }
HostFastPaths HostFastPathsNow() { return FastPaths; }
