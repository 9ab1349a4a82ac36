// Compiled with the module's include path: only the host declarations may be
// found there.
#include PROBE_HEADER

int boundary_probe() { return 0; }
