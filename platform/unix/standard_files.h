// Standard input, output and error as the process found them.
#pragma once

// Opens /dev/null on whichever of standard input, output and error is closed, so that no file the
// program opens later (the watcher's pipe, an X connection) takes their numbers and gets written to
// as one of them. Called first thing at process start.
void OpenClosedStandardFiles();
