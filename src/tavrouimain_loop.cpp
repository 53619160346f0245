// The event loop and its report of the run-state.
#include <string>

#include "tavroui.h"
#include "tavrouimain.h"

void tavro_report_turn(TavroUI* ui) {
  // While the run's thread runs, the run-state is its own: the loop reads it
  // only after collect_run has joined the thread.
  if (ui->running() && !ui->collect_run()) return;
  if (!tavrodonep && !ui->run_abandoned) return;
  ui->window->label("TAVRO++");
  ui->window->activate();
  // The text is copied and the state cleared before the box opens, so that
  // nothing handled while the box is up can see this outcome again.
  std::string text;
  if (ui->run_abandoned)
    text = ui->abandoned_message;
  else
    text = tavroerrorp ? tv_errstr : ui->completion_text;
  const bool show = tavrodonep || !text.empty();
  tavroerrorp = 0;
  tavrodonep = 0;
  ui->run_abandoned = false;
  ui->abandoned_message.clear();
  ui->completion_text.clear();
  if (show) tavro_message_box(text.c_str());
}

int tavro_event_loop(TavroUI* ui) {
  // The run's thread wakes the wait with Fl::awake when it has finished.
  while (Fl::wait()) tavro_report_turn(ui);
  // The window was closed some other way during a run: its files first.
  if (ui->running()) {
    ui->cancel_and_wait();
    tavroerrorp = 0;
    tavrodonep = 0;
    ui->run_abandoned = false;
  }
  return 0;
}
