// The event loop and its report of the run-state.
#include <string>

#include "tavroui.h"
#include "tavrouimain.h"

void tavro_report_turn(TavroUI* ui) {
  if (!tavrodonep && !ui->run_abandoned) return;
  ui->window->label("TAVRO++");
  ui->window->activate();
  // The text is copied and the state cleared before the box opens, so that
  // nothing handled while the box is up can see this outcome again.
  std::string text;
  if (tavrodonep)
    text = tavroerrorp ? tv_errstr : tv_finalstr;
  else
    text = ui->abandoned_message;
  const bool show = tavrodonep || !text.empty();
  tavroerrorp = 0;
  tavrodonep = 0;
  ui->run_abandoned = false;
  ui->abandoned_message.clear();
  if (show) tavro_message_box(text.c_str());
}

int tavro_event_loop(TavroUI* ui) {
  // tv_quit is caught by the Run action, which started the run, so an
  // abandoned run returns from Fl::wait() like any handled event.
  while (Fl::wait()) tavro_report_turn(ui);
  return 0;
}
