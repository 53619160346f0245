// The main window: the parameter form, its callbacks and the Run action.
#ifndef TAVRO_TAVROUI_H
#define TAVRO_TAVROUI_H

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>

#include <functional>
#include <optional>
#include <string>

#include "genetic.h"

// A radio light button that is selected on the push (dragging off cannot
// take it back) and calls back on every release, so clicking it while it is
// already on opens its chooser again.
class Fl_Lighter_Button : public Fl_Light_Button {
 public:
  Fl_Lighter_Button(int x, int y, int w, int h, const char* label = nullptr)
      : Fl_Light_Button(x, y, w, h, label) {}
  int handle(int event) override;
};

// Seams to the modal parts of the toolkit, so that tests can read what would
// be shown and answer the choosers without blocking.
// Shows a message box with `text` exactly as it is (never as a format).
extern std::function<void(const char* text)> tavro_message_box;
// fl_file_chooser(title, pattern, start, relative); nullopt when cancelled.
extern std::function<std::optional<std::string>(const char* title, const char* pattern,
                                                const char* start, int relative)>
    tavro_file_chooser;
// fl_dir_chooser(title, start, relative); nullopt when cancelled.
extern std::function<std::optional<std::string>(const char* title, const char* start, int relative)>
    tavro_dir_chooser;
// What the Run action calls once the form is valid (tavroparams_run).
extern std::function<void(const tavroparams*)> tavro_run_driver;

// FLTK calls back with an Fl_Widget*; this adapter hands it on as the
// widget's own type, so that no function is called through a cast pointer.
template <typename Widget, void (*callback)(Widget*, void*)>
void tavro_callback(Fl_Widget* w, void* data) {
  callback(static_cast<Widget*>(w), data);
}

class TavroUI {
 public:
  TavroUI();
  ~TavroUI();
  TavroUI(const TavroUI&) = delete;
  TavroUI& operator=(const TavroUI&) = delete;

  void show(int argc, char** argv);

  Fl_Double_Window* window;
  Fl_Button* load_graph1_btn;
  Fl_Input* load_graph1_disp;
  Fl_Button* load_graph2_btn;
  Fl_Input* load_graph2_disp;
  Fl_Button* output_dir_btn;
  Fl_Input* output_dir_disp;
  Fl_Input* output_prefix_disp;
  Fl_Group* edge_grp;
  Fl_Light_Button* edge_s3;
  Fl_Light_Button* edge_ec;
  Fl_Light_Button* edge_ics;
  Fl_Group* node_grp;
  Fl_Light_Button* node_none;
  Fl_Lighter_Button* node_m;
  Fl_Input* node_m_disp;
  Fl_Float_Input* alpha_disp;
  Fl_Group* init_pop_grp;
  Fl_Light_Button* init_pop_none;
  Fl_Lighter_Button* init_pop_file;
  Fl_Input* init_pop_file_disp;
  Fl_Int_Input* pop_size_disp;
  Fl_Int_Input* num_gens_disp;
  Fl_Float_Input* frac_elite_disp;
  Fl_Int_Input* n_threads_disp;
  Fl_Int_Input* freq_output_disp;
  Fl_Button* run_sim_btn;
  tavroparams params;

  // The threads field's value: Run caps the record's n_threads at the
  // population size, and every press starts again from this value, so a
  // larger population later gets the threads the field shows.
  int requested_threads = 1;

  // A run abandoned without raising the flags (an output file that could not
  // be created): the event loop restores the window and shows the console
  // line, which may be empty.
  bool run_abandoned = false;
  std::string abandoned_message;

  static void cb_load_graph1_btn(Fl_Button*, void*);
  static void cb_load_graph2_btn(Fl_Button*, void*);
  static void cb_output_dir_btn(Fl_Button*, void*);
  static void cb_load_graph1_disp(Fl_Input*, void*);
  static void cb_load_graph2_disp(Fl_Input*, void*);
  static void cb_output_dir_disp(Fl_Input*, void*);
  static void cb_output_prefix_disp(Fl_Input*, void*);
  static void cb_edge_s3(Fl_Light_Button*, void*);
  static void cb_edge_ec(Fl_Light_Button*, void*);
  static void cb_edge_ics(Fl_Light_Button*, void*);
  static void cb_node_none(Fl_Light_Button*, void*);
  static void cb_node_m(Fl_Lighter_Button*, void*);
  static void cb_node_m_disp(Fl_Input*, void*);
  static void cb_alpha_disp(Fl_Float_Input*, void*);
  static void cb_init_pop_none(Fl_Light_Button*, void*);
  static void cb_init_pop_file(Fl_Lighter_Button*, void*);
  static void cb_init_pop_file_disp(Fl_Input*, void*);
  static void cb_pop_size_disp(Fl_Int_Input*, void*);
  static void cb_num_gens_disp(Fl_Int_Input*, void*);
  static void cb_frac_elite_disp(Fl_Float_Input*, void*);
  static void cb_n_threads_disp(Fl_Int_Input*, void*);
  static void cb_freq_output_disp(Fl_Int_Input*, void*);
  static void run_sim_btn_cb(Fl_Button*, void*);
};

// The event loop: waits for and handles events, reporting the run-state after
// every wait, until no window is shown. Returns 0.
int tavro_event_loop(TavroUI* ui);

// One report turn of the loop: when an outcome is due, restores the title
// "TAVRO++", activates the window, shows the outcome and clears the state.
void tavro_report_turn(TavroUI* ui);

#endif
