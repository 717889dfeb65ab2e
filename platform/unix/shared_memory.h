// Shared memory a dead process left behind: System V segments live on until removed, so the
// watcher removes those its program made and had not yet marked for removal when it was killed.
#pragma once

#include <sys/types.h>

// Marks for removal every segment that creator made and that is not marked yet; a segment still
// attached goes when the last process lets go of it. How many were marked.
int RemoveSegmentsMadeBy(pid_t creator);
