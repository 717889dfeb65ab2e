// The opening of the display, bounded: Xlib may wait for good on a server that accepted the
// connection and never answers. Between Begin and End, an end signal ends the process at once with
// a report, and so does the bound of seconds passing; nothing has changed on the desktop yet.
#pragma once

void BeginOpeningDisplay(int seconds);
void EndOpeningDisplay();
// From an end signal's handler: ends the process with the report if the display is being opened.
// Async-signal-safe.
void EndIfOpeningDisplay();
// Whether the display is being opened now. Async-signal-safe.
bool OpeningDisplay();
