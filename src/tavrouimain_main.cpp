// Entry point: the window and its event loop.
#include "tavroui.h"

int main(int argc, char** argv) {
  // Lives until the program ends.
  static TavroUI ui;
  ui.show(argc, argv);
  return tavro_event_loop(&ui);
}
