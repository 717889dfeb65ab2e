// The error box's keyboard focus where no window manager gives it one: the box that SDL shows from
// a process of its own is found among the root's windows (titled as the program's box, transient
// for the program's window or a dialog, and viewable), and the focus is set on it, so that Return
// and Escape reach it.
#pragma once

struct _XDisplay;

// One look, on a connection no other thread uses meanwhile. True once nothing more is to be done:
// the box has the focus, or a window manager owns the screen's WM_S selection and gives the focus
// itself; false while no such box is viewable yet, or the focus did not stay on it.
bool FocusShownBox(_XDisplay* display, unsigned long owner, const char* title);
