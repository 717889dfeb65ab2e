// Process start: the real layer opens the display and creates the window, Form1 takes the program
// state, and Load starts the program. Load does not return while the program runs.
#include "app/form1.h"
#include "platform/layer.h"

int main() {
    OpenClosedStandardFiles();
    Layer layer;
    Form1 form(layer.Window(), layer.Graphics());
    layer.Window().RaiseLoad(form);
    layer.Window().EndProcess(0);
}
