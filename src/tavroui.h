// The main window: the parameter form, its callbacks and the Run action.
#ifndef TAVRO_TAVROUI_H
#define TAVRO_TAVROUI_H

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Progress.H>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
// A question with the answers No and Yes; true for Yes.
extern std::function<bool(const char* question)> tavro_question_box;
// What the Run action calls, on the run's own thread, once the form is valid
// (tavroparams_run).
extern std::function<run_report(const tavroparams*, const run_options&)> tavro_run_driver;

// The best and the mean fitness per generation, as two lines over the
// generations of the run, and after them the polish's best fitness over its
// seconds: a run that polishes keeps the right third of the width for it
// (all of it without generations).
class tavro_fitness_chart : public Fl_Widget {
 public:
  tavro_fitness_chart(int x, int y, int w, int h, const char* label = nullptr)
      : Fl_Widget(x, y, w, h, label) {}
  void clear();
  void generations(int n) { generations_ = n; }
  // The polish's planned seconds; 0: the run does not polish.
  void polish_seconds(double s) { polish_seconds_ = s; }
  void add(double best, double mean);
  // A report of the polish: its seconds so far, its budget, its best.
  void add_polish(double elapsed, double budget, double best);
  size_t size() const { return best_.size(); }
  const std::vector<double>& best() const { return best_; }
  const std::vector<double>& mean() const { return mean_; }
  // (seconds, best fitness) of every polish report, in order.
  const std::vector<std::pair<double, double>>& polish() const { return polish_; }
  int draws() const { return draws_; }

 protected:
  void draw() override;

 private:
  std::vector<double> best_, mean_;
  std::vector<std::pair<double, double>> polish_;
  int generations_ = 0;
  double polish_seconds_ = 0;
  int draws_ = 0;
};

// The window's extras, kept apart from the form's record: what the command
// line's --polish, --time-limit and --seed set (an empty seed: the clock),
// and the Search, which the window always sets.
using tavro_extras = run_extras;

// What the run's thread and the event loop share. The run thread writes the
// progress and, last, the outcome; the event loop reads a copy under the
// lock a few times a second and, once `finished`, joins the thread before it
// touches anything else the run wrote (the run-state flags and buffers).
struct tavro_run_state {
  std::mutex mutex;
  generation_progress latest;
  bool has_progress = false;
  std::vector<std::pair<double, double>> points;  // (best, mean) per generation
  bool polishing = false;
  double polish_elapsed = 0, polish_budget = 0, polish_best = 0;
  // Every polish report: (elapsed, budget, best).
  std::vector<std::array<double, 3>> polish_points;
  bool finished = false;
  // The outcome, valid once finished.
  bool completed = false;
  run_report report;
  bool abandoned = false;
  std::string abandoned_message;
  std::string go_report;  // the GO lines of a completed run, when asked for
};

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

  // Beyond the form: the extras, Cancel, Help and the progress area.
  Fl_Group* extras_grp = nullptr;
  Fl_Float_Input* polish_disp = nullptr;
  Fl_Float_Input* time_limit_disp = nullptr;
  Fl_Int_Input* seed_disp = nullptr;
  Fl_Choice* search_choice = nullptr;  // its items in the order of run_search
  // The GO files of the report: annotations for both networks, ontology.
  Fl_Group* go_grp = nullptr;
  Fl_Input* go_annotations_disp = nullptr;
  Fl_Input* go_ontology_disp = nullptr;
  std::string go_annotations, go_ontology;
  Fl_Button* cancel_btn = nullptr;
  Fl_Button* help_btn = nullptr;
  Fl_Group* progress_grp = nullptr;
  Fl_Progress* progress_bar = nullptr;
  Fl_Box* progress_scores = nullptr;
  Fl_Box* progress_times = nullptr;
  tavro_fitness_chart* chart = nullptr;
  Fl_Double_Window* help_window = nullptr;
  tavro_extras extras;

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
  static void cb_polish_disp(Fl_Float_Input*, void*);
  static void cb_time_limit_disp(Fl_Float_Input*, void*);
  static void cb_seed_disp(Fl_Int_Input*, void*);
  static void cb_search_choice(Fl_Choice*, void*);
  static void cb_go_annotations_disp(Fl_Input*, void*);
  static void cb_go_ontology_disp(Fl_Input*, void*);
  static void cb_cancel_btn(Fl_Button*, void*);
  static void cb_help_btn(Fl_Button*, void*);
  static void cb_window(Fl_Double_Window*, void*);

  // True from a started run until the event loop has collected its outcome.
  bool running() const { return run_thread.joinable(); }
  // On the event-loop thread: when the run's thread has finished, joins it,
  // restores the form and raises the run-state for the report. True when it
  // did.
  bool collect_run();
  // Copies the run's progress into the progress area (event-loop thread).
  void refresh_progress();
  // Cancels a run in progress, if any, and waits for its files while the
  // events go on being handled.
  void cancel_and_wait();
  // The progress area's refreshes that found something new.
  int progress_refreshes = 0;
  // The text the report box shows for a finished run.
  std::string completion_text;

 private:
  void set_running(bool on);
  static void progress_tick(void* data);
  std::vector<Fl_Widget*> form_parts;
  std::thread run_thread;
  tavro_run_state state;
  std::chrono::steady_clock::time_point run_started;
  int run_generations = 0;
  double run_time_limit = 0, run_polish = 0;
  run_search run_searched = run_search::generations;
  bool cancel_pressed = false;
  bool closing = false;
};

// The Search's label: "Generations only", "Generations, then polish",
// "Polish only".
const char* run_search_label(run_search search);

// Finds the manual: installed under share/tavro/doc beside the program, or
// in the source tree it was built from. Empty when there is none.
std::string tavro_manual_path();
// The manual as HTML for the Help window.
std::string tavro_manual_html();

// The event loop: waits for and handles events, reporting the run-state after
// every wait, until no window is shown. Returns 0.
int tavro_event_loop(TavroUI* ui);

// One report turn of the loop: when an outcome is due, restores the title
// "TAVRO++", activates the window, shows the outcome and clears the state.
void tavro_report_turn(TavroUI* ui);

#endif
