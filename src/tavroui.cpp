// The main window, its form and the Run action.
#include "tavroui.h"

#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Help_View.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <cmark.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>

#include "gene_ontology.h"
#include "run_record.h"
#include "tavro_version.h"
#include "tavrouimain.h"
#include "utils.h"

// Replaceable, like the choosers, question box and run driver below, so the form's logic can run
// without a real dialog. The text goes in as an argument of "%s", so a percent sign in a message
// or file name is printed rather than read as a format.
std::function<void(const char*)> tavro_message_box = [](const char* text) {
  fl_message("%s", text);
};

// Cancelling the dialog gives nullopt, which callers take as "leave the field alone". The chosen
// path is copied into a string because FLTK hands back a pointer to its own buffer, which the next
// chooser may overwrite.
std::function<std::optional<std::string>(const char*, const char*, const char*, int)>
    tavro_file_chooser = [](const char* title, const char* pattern, const char* start,
                            int relative) -> std::optional<std::string> {
  const char* chosen = fl_file_chooser(title, pattern, start, relative);
  if (!chosen) return std::nullopt;
  return std::string(chosen);
};

std::function<std::optional<std::string>(const char*, const char*, int)> tavro_dir_chooser =
    [](const char* title, const char* start, int relative) -> std::optional<std::string> {
  const char* chosen = fl_dir_chooser(title, start, relative);
  if (!chosen) return std::nullopt;
  return std::string(chosen);
};

std::function<bool(const char*)> tavro_question_box = [](const char* text) {
  // fl_choice returns the index of the button: 0 for "No", 1 for "Yes". Closing the box with
  // Escape also gives 0, so anything but an explicit Yes counts as No.
  return fl_choice("%s", "No", "Yes", nullptr, text) == 1;
};

std::function<run_report(const tavroparams*, const run_options&)> tavro_run_driver =
    [](const tavroparams* params, const run_options& options) {
      // The same node table and run record as align writes; the Search
      // choice is what the options say the run does.
      run_record record;
      // The label is worked out from the options rather than from the form, so it records what the
      // run does. A polish strategy with polish_search "multilevel" gives multilevel and with any
      // other text polish_only; another strategy with polish_seconds 8 gives
      // generations_then_polish, and with 0 plain generations.
      const run_search search =
          options.strategy == run_strategy::polish
              ? (options.polish_search == "multilevel" ? run_search::multilevel
                                                        : run_search::polish_only)
          : options.polish_seconds > 0 ? run_search::generations_then_polish
                                       : run_search::generations;
      record.parameter("search", json_string(run_search_label(search)));
      return tavroparams_run_recorded(params, options, &record);
    };

// A radio button that calls back on each release, even when it was on already. The release is not
// passed to the base class, so the callback runs once per click; this lets a second click on "Node
// Similarity File" or "File" open the chooser again.
int Fl_Lighter_Button::handle(int event) {
  switch (event) {
    case FL_PUSH:
      Fl_Light_Button::handle(event);
      setonly();
      return 1;
    case FL_RELEASE:
      do_callback();
      return 1;
    default:
      return Fl_Light_Button::handle(event);
  }
}

namespace {

// The form's window, grown to the right for the extras and, beside them, the
// progress area; the form keeps its place and its height, so that the window
// fits a 1366 x 768 laptop screen with its title and task bars.
constexpr int kWindowW = 1305;
constexpr int kWindowH = 613;

// The Search a new window offers, with its seconds of polish. The form's
// default generations took 9 to 22 s on the bundled example and 66 s or more
// on SPombe into RNorvegicus; in 8 s the polish alone, the recommended recipe
// for short runs (docs/quality.md), did better on both by far and as well as
// a fifth of tournament generations before it.
constexpr run_search kDefaultSearch = run_search::polish_only;
constexpr double kDefaultPolishSeconds = 8;

// Handlers are static and reach their TavroUI through the user_data of the enclosing top window,
// which the constructor sets to `this`. It works only for widgets inside the main window, not for
// those of the help window.
TavroUI* ui_of(Fl_Widget* w) { return static_cast<TavroUI*>(w->top_window()->user_data()); }

// trimwhitespace takes a writable buffer, so it gets a private copy, and the result is copied out
// before that buffer dies. A null text becomes an empty string, whose &copy[0] still points at a
// valid terminator.
std::string trimmed(const char* text) {
  std::string copy(text ? text : "");
  return std::string(trimwhitespace(&copy[0]));
}

// atoi, except that a number beyond the int range stops at the nearest end
// instead of wrapping to an arbitrary value.
int int_of(const char* text) {
  // Text without leading digits gives 0. Where long has 64 bits, "3000000000" arrives here whole
  // and the tests below bring it to 2147483647; strtol itself stops at the ends of long.
  const long value = strtol(text ? text : "", nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// atof stored as a 32-bit float; beyond the float range it becomes infinite
// (converting such a double directly would be undefined).
float float_of(const char* text) {
  // "1e39" is a fine double but above FLT_MAX (about 3.4e38), so it comes back as INFINITY and a
  // later range test can still see that it was too large. Text that is no number gives 0.
  const double value = atof(text ? text : "");
  if (value > FLT_MAX) return INFINITY;
  if (value < -FLT_MAX) return -INFINITY;
  return static_cast<float>(value);
}

// A new Fl_Group makes itself the current group, so widgets created after this call become its
// children until its end() is called. Each frame therefore needs a matching end(), or what follows
// lands inside it. Positions stay relative to the window, not to the frame.
Fl_Group* outer_frame(int x, int y, int w, int h, const char* label) {
  Fl_Group* g = new Fl_Group(x, y, w, h, label);
  g->box(FL_ENGRAVED_BOX);
  g->align(Fl_Align(FL_ALIGN_TOP_RIGHT));
  return g;
}

Fl_Group* inner_frame(int x, int y, int w, int h, const char* label) {
  Fl_Group* g = new Fl_Group(x, y, w, h, label);
  g->box(FL_EMBOSSED_BOX);
  g->align(Fl_Align(FL_ALIGN_TOP_LEFT));
  return g;
}

// FLTK switches off the other radio buttons of the same parent group, so each set of choices has
// to sit in a group of its own. `on` only sets the light and runs no callback: the matching
// parameter must be set beside it.
template <typename Button>
Button* radio(int x, int y, int w, int h, const char* label, int on, Fl_Callback* cb) {
  Button* b = new Button(x, y, w, h, label);
  b->type(FL_RADIO_BUTTON);
  b->value(on);
  b->callback(cb);
  return b;
}

// The callback runs for the user's edits only; setting value() from code does not call it. Whoever
// fills a field from code must update the parameter too.
template <typename Field>
Field* field(int x, int y, int w, int h, const char* label, const char* tooltip, Fl_Callback* cb) {
  Field* f = new Field(x, y, w, h, label);
  f->tooltip(tooltip);
  f->callback(cb);
  return f;
}

Fl_Button* button(int x, int y, int w, int h, const char* label, Fl_Callback* cb) {
  Fl_Button* b = new Fl_Button(x, y, w, h, label);
  b->callback(cb);
  return b;
}

}  // namespace

#define CB(widget, f) &tavro_callback<widget, &TavroUI::f>

// Builds the form from nested groups and sets each starting value twice, once in the widget and
// once in params or extras, because value() runs no callback. Changing a default means changing
// both, or a Run without edits would use something other than what the form shows.
TavroUI::TavroUI() {
  // The window has no reader options: the core's hints about them are left out.
  tv_set_option_namer([](const char*, const char*) { return std::string(); });
  window = new Fl_Double_Window(kWindowW, kWindowH, "TAVRO++");
  // Must stay in place for ui_of, which every handler uses to get back to this object.
  window->user_data(this);
  window->callback(CB(Fl_Double_Window, cb_window));

  outer_frame(5, 20, 635, 147, "Required");
  load_graph1_btn = button(12, 34, 158, 23, "Network 1", CB(Fl_Button, cb_load_graph1_btn));
  load_graph1_disp = field<Fl_Input>(175, 33, 460, 24, nullptr, "Network with fewer nodes.",
                                     CB(Fl_Input, cb_load_graph1_disp));
  params.graph1_file = trimmed(load_graph1_disp->value());
  load_graph2_btn = button(12, 68, 158, 23, "Network 2", CB(Fl_Button, cb_load_graph2_btn));
  load_graph2_disp = field<Fl_Input>(175, 67, 460, 24, nullptr, "Network with more nodes.",
                                     CB(Fl_Input, cb_load_graph2_disp));
  params.graph2_file = trimmed(load_graph2_disp->value());
  output_dir_btn =
      button(12, 103, 158, 23, "Output File Directory", CB(Fl_Button, cb_output_dir_btn));
  output_dir_disp = field<Fl_Input>(175, 101, 460, 24, nullptr,
                                    "Directory where alignment results will be stored.",
                                    CB(Fl_Input, cb_output_dir_disp));
  params.output_dir = trimmed(output_dir_disp->value());
  output_prefix_disp =
      field<Fl_Input>(175, 135, 460, 24, "Output File Name", "Prefix of output file names.",
                      CB(Fl_Input, cb_output_prefix_disp));
  params.output_prefix = trimmed(output_prefix_disp->value());
  params.output_path.reset();
  Fl_Group::current()->end();

  outer_frame(5, 189, 635, 166, "Optional");
  edge_grp = inner_frame(10, 214, 625, 38, "Measure of Edge Conservation");
  edge_s3 = radio<Fl_Light_Button>(16, 221, 45, 24, "S3", 1, CB(Fl_Light_Button, cb_edge_s3));
  edge_ec = radio<Fl_Light_Button>(69, 221, 45, 24, "EC", 0, CB(Fl_Light_Button, cb_edge_ec));
  edge_ics = radio<Fl_Light_Button>(122, 221, 45, 24, "ICS", 0, CB(Fl_Light_Button, cb_edge_ics));
  params.edge_measure = measure_int(measure_kind::s3);
  edge_grp->end();
  node_grp = inner_frame(10, 276, 625, 42, "Measure of Node Conservation");
  node_none = radio<Fl_Light_Button>(18, 283, 56, 26, "None", 1, CB(Fl_Light_Button, cb_node_none));
  node_m = radio<Fl_Lighter_Button>(79, 283, 180, 26, "Node Similarity File", 0,
                                    CB(Fl_Lighter_Button, cb_node_m));
  node_m_disp = field<Fl_Input>(
      264, 283, 366, 27, nullptr,
      "To optimize node conservation, include file with pairwise node similarities.",
      CB(Fl_Input, cb_node_m_disp));
  params.node_measure = 0;
  params.node_path.reset();
  node_grp->end();
  alpha_disp = field<Fl_Float_Input>(11, 324, 66, 24, "Edge-Node Weight",
                                     "Contribution of edge vs. node conservation. 1 = edge "
                                     "conservation only. 0 = node conservation only.",
                                     CB(Fl_Float_Input, cb_alpha_disp));
  alpha_disp->align(Fl_Align(FL_ALIGN_RIGHT));
  alpha_disp->value("0.5");
  params.alpha = 0.5f;
  Fl_Group::current()->end();

  // Beside the optional inputs: the files that add Gene Ontology agreement
  // of the final alignment to the report.
  go_grp = outer_frame(645, 189, 210, 166, "Extras: Gene Ontology");
  go_annotations_disp = field<Fl_Input>(652, 220, 196, 24, "GO Annotations",
                                        "A GAF or NCBI gene2go file annotating both networks "
                                        "(.gz too). With the ontology, the report gives the "
                                        "final alignment's GO agreement against shuffled "
                                        "alignments.",
                                        CB(Fl_Input, cb_go_annotations_disp));
  go_annotations_disp->align(Fl_Align(FL_ALIGN_TOP_LEFT));
  go_ontology_disp = field<Fl_Input>(652, 270, 196, 24, "GO Ontology",
                                     "The ontology the annotations name: an OBO file such as "
                                     "go-basic.obo.",
                                     CB(Fl_Input, cb_go_ontology_disp));
  go_ontology_disp->align(Fl_Align(FL_ALIGN_TOP_LEFT));
  go_grp->end();

  outer_frame(5, 378, 635, 190, "Advanced (see manual)");
  init_pop_grp = inner_frame(11, 400, 625, 41, "Initial Population File");
  init_pop_none =
      radio<Fl_Light_Button>(16, 410, 62, 24, "None", 1, CB(Fl_Light_Button, cb_init_pop_none));
  init_pop_file =
      radio<Fl_Lighter_Button>(81, 410, 70, 24, "File", 0, CB(Fl_Lighter_Button, cb_init_pop_file));
  init_pop_file_disp = field<Fl_Input>(156, 410, 475, 25, nullptr,
                                       "To customize initial population, select file "
                                       "containing the list of alignments to be included.",
                                       CB(Fl_Input, cb_init_pop_file_disp));
  params.init_pop_path.reset();
  init_pop_grp->end();

  inner_frame(12, 466, 308, 92, "Genetic Algorithm Options");
  pop_size_disp = field<Fl_Int_Input>(252, 474, 63, 22, "Population Size",
                                      "The larger the value, the better. 15,000 is "
                                      "recommended. If the process takes too long, try "
                                      "decreasing this value.",
                                      CB(Fl_Int_Input, cb_pop_size_disp));
  pop_size_disp->value("15000");
  params.pop_size = 15000;
  num_gens_disp = field<Fl_Int_Input>(252, 502, 63, 22, "Number of Generations",
                                      "The larger the value, the better. 2,000 is "
                                      "recommended. If the process takes too long, try "
                                      "decreasing this value.",
                                      CB(Fl_Int_Input, cb_num_gens_disp));
  num_gens_disp->value("2000");
  params.num_gens = 2000;
  frac_elite_disp = field<Fl_Float_Input>(252, 529, 63, 22, "Fraction of Elite Members",
                                          "Fraction of the population that survives from one "
                                          "generation to the next. 0.5 is recommended.",
                                          CB(Fl_Float_Input, cb_frac_elite_disp));
  frac_elite_disp->value("0.5");
  params.frac_elite = 0.5f;
  Fl_Group::current()->end();

  inner_frame(325, 466, 308, 35, "Parallelization Options");
  n_threads_disp = field<Fl_Int_Input>(330, 472, 61, 24, "Number of Threads",
                                       "Automatically set to maximum possible value. "
                                       "Decreasing this value will slow down computation.",
                                       CB(Fl_Int_Input, cb_n_threads_disp));
  n_threads_disp->align(Fl_Align(FL_ALIGN_RIGHT));
  const int processors = default_threads();
  char threads_text[32];
  snprintf(threads_text, sizeof threads_text, "%d", processors);
  n_threads_disp->value(threads_text);
  params.n_threads = processors;
  // The number asked for is kept apart from params.n_threads, because validation receives the
  // parameters by writable pointer. Run copies it back first, so that one run's adjustment cannot
  // carry over into the next.
  requested_threads = processors;
  Fl_Group::current()->end();

  inner_frame(325, 522, 308, 35, "Output Options");
  freq_output_disp = field<Fl_Int_Input>(330, 528, 61, 24, "Frequency of Output",
                                         "0 = only output final alignment. Set to k to output "
                                         "best alignment every n/k generations.",
                                         CB(Fl_Int_Input, cb_freq_output_disp));
  freq_output_disp->align(Fl_Align(FL_ALIGN_RIGHT));
  freq_output_disp->value("0");
  params.freq_output = 0;
  Fl_Group::current()->end();
  Fl_Group::current()->end();  // "Advanced (see manual)"

  run_sim_btn = button(5, 577, 265, 29, "Run TAVRO++", CB(Fl_Button, run_sim_btn_cb));

  // Beside the advanced options, what the command line offers beyond the form.
  extras_grp = outer_frame(645, 378, 210, 190, "Extras");
  // Fields with their label on the right, as the form's right column has them.
  auto extra = [](auto* f, const char* text) {
    f->align(Fl_Align(FL_ALIGN_RIGHT));
    f->value(text);
    return f;
  };
  char polish_text[32];
  // "%g" writes 8 as "8" and 2.5 as "2.5", without the trailing zeros that would not fit the
  // narrow field. The same constant goes into extras below, so text and value agree.
  snprintf(polish_text, sizeof polish_text, "%g", kDefaultPolishSeconds);
  polish_disp = extra(field<Fl_Float_Input>(652, 392, 56, 24, "Polish Seconds",
                                            "Seconds of local-search polish of the best "
                                            "alignment, for a Search that polishes.",
                                            CB(Fl_Float_Input, cb_polish_disp)),
                      polish_text);
  extras.polish_seconds = kDefaultPolishSeconds;
  time_limit_disp = extra(field<Fl_Float_Input>(652, 424, 56, 24, "Time Limit Seconds",
                                                "No generation starts after this many seconds; "
                                                "the best alignment so far is the result. 0 = "
                                                "no limit.",
                                                CB(Fl_Float_Input, cb_time_limit_disp)),
                          "0");
  seed_disp = extra(field<Fl_Int_Input>(652, 456, 100, 24, "Seed",
                                        "Seed of the random generators, so that a run can be "
                                        "repeated. Empty = the clock; the report shows the seed "
                                        "used.",
                                        CB(Fl_Int_Input, cb_seed_disp)),
                    "");
  search_choice = field<Fl_Choice>(650, 510, 200, 24, "Search",
                                   "Generations only: the form's run. Generations, then polish: "
                                   "the same, then the polish. Polish only: the best of a random "
                                   "first population polished, no generations. Multilevel "
                                   "polish: no generations, the networks coarsened and aligned "
                                   "level by level (large networks).",
                                   CB(Fl_Choice, cb_search_choice));
  search_choice->align(Fl_Align(FL_ALIGN_TOP_LEFT));
  search_choice->textsize(13);  // "Generations, then polish" whole in the Extras' width
  // The position in this list is the value of the enumerator: the default is selected by casting
  // run_search to an index, and cb_search_choice casts the index back. A new search must be added
  // at its enumerator's place. FLTK reads a slash in a menu label as a submenu, so the labels must
  // have none.
  for (run_search s : {run_search::generations, run_search::generations_then_polish,
                       run_search::polish_only, run_search::multilevel})
    search_choice->add(run_search_label(s), 0, nullptr, nullptr, 0);
  search_choice->value(static_cast<int>(kDefaultSearch));
  extras.search = kDefaultSearch;
  extras_grp->end();

  cancel_btn = button(280, 577, 130, 29, "Cancel", CB(Fl_Button, cb_cancel_btn));
  cancel_btn->tooltip("Stop the run at the end of the generation in progress and save the best "
                      "alignment so far as the final files.");
  cancel_btn->deactivate();
  help_btn = button(420, 577, 100, 29, "Help", CB(Fl_Button, cb_help_btn));
  help_btn->shortcut(FL_F + 1);
  help_btn->tooltip("The manual (F1).");

  // The progress area, the height of the form, beside the extras.
  progress_grp = outer_frame(860, 20, 440, 586, "Progress");
  progress_bar = new Fl_Progress(867, 30, 426, 24);
  progress_bar->minimum(0);
  // With the range 0 to 1, refresh_progress can hand over the finished fraction as it is.
  progress_bar->maximum(1);
  progress_bar->value(0);
  progress_bar->selection_color(FL_DARK_GREEN);
  progress_bar->labelcolor(FL_BLACK);
  // The scores take two lines in the area's width.
  progress_scores = new Fl_Box(867, 57, 426, 40);
  progress_scores->align(Fl_Align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP));
  progress_times = new Fl_Box(867, 100, 426, 20);
  progress_times->align(Fl_Align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE));
  chart = new tavro_fitness_chart(867, 124, 426, 476);
  progress_grp->end();

  window->end();
  window->resizable(window);
  window->size_range(560, 530, 0, 0);

  // Everything a run must not see change: the form, its extras and Run.
  for (int i = 0; i < window->children(); ++i) {
    // Only direct children of the window are listed, since deactivating a group also shuts off
    // everything inside it. Cancel and Help must stay usable during a run. A widget added later
    // directly to the window is locked during runs unless it is excepted here.
    Fl_Widget* c = window->child(i);
    if (c != cancel_btn && c != help_btn && c != progress_grp) form_parts.push_back(c);
  }
  // Fl::awake from the run thread needs the toolkit's thread support, which
  // the first Fl::lock on this thread starts.
  static bool locked = false;
  // The flag is static because the lock is taken once per process, however many windows are built;
  // a further window must not lock again on top of it.
  if (!locked) {
    Fl::lock();
    locked = true;
  }
}

#undef CB

TavroUI::~TavroUI() {
  if (running()) {
    // The run thread writes into this object's state, and destroying a std::thread that is still
    // joinable ends the program. So the run is asked to stop and waited for; its outcome is not
    // collected.
    tv_request_stop(0);
    run_thread.join();
  }
  // The pending timer carries `this` and would otherwise fire on a destroyed object. The help
  // window is a window of its own, not a child, so it is deleted separately; deleting the main
  // window takes its widgets along.
  Fl::remove_timeout(progress_tick, this);
  delete help_window;
  delete window;
}

void TavroUI::show(int argc, char** argv) { window->show(argc, argv); }

// ---------------------------------------------------------------- chart

void tavro_fitness_chart::clear() {
  // Only the points go; generations_ and polish_seconds_ stay until Run sets them.
  // refresh_progress takes the number of points held here as the number already fetched, so this
  // must be cleared together with the lists in the shared state.
  best_.clear();
  mean_.clear();
  polish_.clear();
  redraw();
}

void tavro_fitness_chart::add(double best, double mean) {
  best_.push_back(best);
  mean_.push_back(mean);
  redraw();
}

// The time axis only widens while points arrive: after a budget of 8 s, one of 6 s leaves it at 8,
// so points already drawn do not jump to the right.
void tavro_fitness_chart::add_polish(double elapsed, double budget, double best) {
  // A move budget's seconds are estimates that change as the polish goes.
  polish_seconds_ = std::max(budget, polish_seconds_);
  polish_.emplace_back(elapsed, best);
  redraw();
}

// Draws the generations from the left edge to `split` and the polish from there to the right edge,
// on one common fitness scale. Frame and axes are drawn even before the first point; everything is
// recomputed from the stored points on each redraw.
void tavro_fitness_chart::draw() {
  ++draws_;
  draw_box(FL_DOWN_BOX, FL_WHITE);
  // The 60 pixels on the left hold the legend and the scale's two numbers, the 18 below the axis
  // texts. A window shrunk until nothing is left between the margins stops at the next line, so
  // the arithmetic below has a positive width and height.
  const int left = x() + 60, right = x() + w() - 8, top = y() + 8, bottom = y() + h() - 18;
  if (right <= left || bottom <= top) return;
  fl_font(FL_HELVETICA, 11);
  fl_color(FL_BLACK);
  fl_draw("Best", x() + 8, top + 10);
  fl_color(FL_RED);
  fl_draw("Mean", x() + 8, top + 24);
  const size_t n = best_.size();
  // Highest point index the generation axis must hold. It is the planned number of generations,
  // stretched if more points than that arrive, and at least 1 because px divides by it.
  const int span = std::max<int>(std::max(generations_, 1), static_cast<int>(n) - 1);
  // The generations end where the polish begins.
  const bool polishes = polish_seconds_ > 0 || !polish_.empty();
  // With both phases the generations get two thirds of the width. At its first size the chart has
  // left 927 and right 1285, so split is 927 + 358 * 2 / 3 = 1165. Without a polish they get it
  // all; without generations split equals left and the polish does.
  const int split = !polishes ? right : generations_ > 0 ? left + (right - left) * 2 / 3 : left;
  double seconds = polish_seconds_;
  // A polish can report a time beyond its budget; stretching the axis to the latest point keeps it
  // inside the plot.
  for (const auto& p : polish_) seconds = std::max(seconds, p.first);
  char text[48];
  fl_color(FL_DARK3);
  fl_draw("0", left, bottom + 14);
  if (split > left) {
    snprintf(text, sizeof text, "generation %d", span);
    fl_draw(text, split - static_cast<int>(fl_width(text)), bottom + 14);
  }
  if (polishes) {
    snprintf(text, sizeof text, "polish %.3g s", seconds);
    fl_draw(text, right - static_cast<int>(fl_width(text)), bottom + 14);
    if (split > left) {
      fl_line_style(FL_DOT);
      fl_line(split, top, split, bottom);
      fl_line_style(0);
    }
  }
  fl_line(left, bottom, right, bottom);
  fl_line(left, top, left, bottom);
  // Without points lo and hi would stay infinite, so the scale and the curves are left out.
  if (n == 0 && polish_.empty()) return;
  double lo = INFINITY, hi = -INFINITY;
  for (const std::vector<double>* values : {&best_, &mean_})
    for (double v : *values) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  for (const auto& p : polish_) {
    lo = std::min(lo, p.second);
    hi = std::max(hi, p.second);
  }
  // A flat curve has no height to scale by, and py would divide by zero. Widening by half a unit
  // each way puts it in the middle: if all values are 0.42 the scale runs from -0.08 to 0.92.
  if (!(hi > lo)) {
    lo -= 0.5;
    hi += 0.5;
  }
  snprintf(text, sizeof text, "%.4f", hi);
  fl_draw(text, x() + 4, top + 38);
  snprintf(text, sizeof text, "%.4f", lo);
  fl_draw(text, x() + 4, bottom);
  // px spreads point indexes over left to split and py maps lo to the bottom and hi to the top.
  // Screen rows count downwards, hence the subtraction from `bottom`.
  auto px = [&](size_t i) { return left + static_cast<int>((split - left) * double(i) / span); };
  auto py = [&](double v) { return bottom - static_cast<int>((bottom - top) * (v - lo) / (hi - lo)); };
  // The clip is slightly larger than the plot so that the two-pixel lines are not shaved off at
  // the extremes. It must be popped before returning, as FLTK keeps clips on a stack shared by all
  // widgets.
  fl_push_clip(left, top - 1, right - left + 1, bottom - top + 2);
  // Series 1 is the mean and series 0 the best: counting down paints the best last, on top where
  // the curves meet.
  for (int series = 1; series >= 0 && n > 0; --series) {
    const std::vector<double>& values = series ? mean_ : best_;
    fl_color(series ? FL_RED : FL_BLUE);
    fl_line_style(FL_SOLID, 2);
    fl_begin_line();
    // At most about one vertex per pixel column, however long the run.
    const size_t step = std::max<size_t>(1, n / static_cast<size_t>(std::max(split - left, 1) + 1));
    // With 2000 points on 238 pixels the step is 2000 / 239 = 8. Values in between are skipped,
    // not averaged. The last index visited is then 1992, so the newest point, 1999, is added by
    // the line after the loop; without it the curve would lag behind the run.
    for (size_t i = 0; i < n; i += step) fl_vertex(px(i), py(values[i]));
    fl_vertex(px(n - 1), py(values[n - 1]));
    fl_end_line();
    fl_line_style(0);
  }
  if (!polish_.empty()) {
    // The best line goes on from the generations' last best into the climb.
    auto qx = [&](double t) {
      // Maps polish time onto split to right. With no seconds at all yet, points go to the right
      // end instead of being divided by zero.
      return split + static_cast<int>((right - split) * (seconds > 0 ? t / seconds : 1.0));
    };
    fl_color(FL_BLUE);
    fl_line_style(FL_SOLID, 2);
    fl_begin_line();
    if (n > 0) fl_vertex(split, py(best_.back()));
    for (const auto& p : polish_) fl_vertex(qx(p.first), py(p.second));
    fl_end_line();
    fl_line_style(0);
  }
  fl_pop_clip();
}

// ---------------------------------------------------------------- choosers

void TavroUI::cb_load_graph1_btn(Fl_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  // An answer updates both the field and the parameter, as setting value() does not run the
  // field's own handler. The final 0 asks for an absolute path. A cancelled dialog leaves both as
  // they were.
  if (auto path = tavro_file_chooser("Select Network 1", "*", ".", 0)) {
    ui->load_graph1_disp->value(path->c_str());
    ui->params.graph1_file = trimmed(ui->load_graph1_disp->value());
  }
}

void TavroUI::cb_load_graph2_btn(Fl_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  if (auto path = tavro_file_chooser("Select Network 2", "*", ".", 0)) {
    ui->load_graph2_disp->value(path->c_str());
    ui->params.graph2_file = trimmed(ui->load_graph2_disp->value());
  }
}

void TavroUI::cb_output_dir_btn(Fl_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  if (auto path = tavro_dir_chooser("Select directory", ".", 0)) {
    ui->output_dir_disp->value(path->c_str());
    ui->params.output_dir = trimmed(ui->output_dir_disp->value());
  }
}

// ---------------------------------------------------------------- fields

void TavroUI::cb_load_graph1_disp(Fl_Input* f, void*) {
  ui_of(f)->params.graph1_file = trimmed(f->value());
}

void TavroUI::cb_load_graph2_disp(Fl_Input* f, void*) {
  ui_of(f)->params.graph2_file = trimmed(f->value());
}

void TavroUI::cb_output_dir_disp(Fl_Input* f, void*) {
  ui_of(f)->params.output_dir = trimmed(f->value());
}

void TavroUI::cb_output_prefix_disp(Fl_Input* f, void*) {
  ui_of(f)->params.output_prefix = trimmed(f->value());
}

void TavroUI::cb_alpha_disp(Fl_Float_Input* f, void*) {
  ui_of(f)->params.alpha = float_of(f->value());
}

void TavroUI::cb_pop_size_disp(Fl_Int_Input* f, void*) {
  ui_of(f)->params.pop_size = int_of(f->value());
}

void TavroUI::cb_num_gens_disp(Fl_Int_Input* f, void*) {
  ui_of(f)->params.num_gens = int_of(f->value());
}

void TavroUI::cb_frac_elite_disp(Fl_Float_Input* f, void*) {
  ui_of(f)->params.frac_elite = float_of(f->value());
}

void TavroUI::cb_n_threads_disp(Fl_Int_Input* f, void*) {
  TavroUI* ui = ui_of(f);
  ui->params.n_threads = int_of(f->value());
  // Keeps the typed number for later runs; run_sim_btn_cb starts from it and not from what is in
  // params by then.
  ui->requested_threads = ui->params.n_threads;
}

void TavroUI::cb_freq_output_disp(Fl_Int_Input* f, void*) {
  ui_of(f)->params.freq_output = int_of(f->value());
}

// ---------------------------------------------------------------- radio sets

void TavroUI::cb_edge_s3(Fl_Light_Button* b, void*) {
  ui_of(b)->params.edge_measure = measure_int(measure_kind::s3);
}
void TavroUI::cb_edge_ec(Fl_Light_Button* b, void*) {
  ui_of(b)->params.edge_measure = measure_int(measure_kind::ec);
}
void TavroUI::cb_edge_ics(Fl_Light_Button* b, void*) {
  ui_of(b)->params.edge_measure = measure_int(measure_kind::ics);
}

// Choosing "None" also empties the file field, so the form shows no file that the run would not
// use.
void TavroUI::cb_node_none(Fl_Light_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  ui->params.node_measure = 0;
  ui->node_m_disp->value("");
  ui->params.node_path.reset();
}

void TavroUI::cb_node_m(Fl_Lighter_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  if (auto path = tavro_file_chooser("Select node comparison matrix", "*", ".", 0)) {
    ui->node_m_disp->value(path->c_str());
    ui->params.node_path = trimmed(ui->node_m_disp->value());
  }
  // Set even when the chooser was cancelled: the click has already lit this button, and the
  // parameter has to match it. The path then stays what it was before.
  ui->params.node_measure = 1;
}

void TavroUI::cb_node_m_disp(Fl_Input* f, void*) {
  TavroUI* ui = ui_of(f);
  // Typing a path implies the file choice. setonly lights that button and puts out "None" without
  // running either callback, so the measure is set by hand below.
  ui->node_m->setonly();
  ui->params.node_measure = 1;
  ui->params.node_path = trimmed(f->value());
}

void TavroUI::cb_init_pop_none(Fl_Light_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  ui->init_pop_file_disp->value("");
  // The optional path alone carries this choice; there is no flag beside it as node_measure is for
  // the similarity file.
  ui->params.init_pop_path.reset();
}

void TavroUI::cb_init_pop_file(Fl_Lighter_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  if (auto path = tavro_file_chooser("Select initial population file", "*", ".", 0)) {
    ui->init_pop_file_disp->value(path->c_str());
    ui->params.init_pop_path = trimmed(ui->init_pop_file_disp->value());
  }
}

void TavroUI::cb_init_pop_file_disp(Fl_Input* f, void*) {
  TavroUI* ui = ui_of(f);
  ui->init_pop_file->setonly();
  ui->params.init_pop_path = trimmed(f->value());
}

// ---------------------------------------------------------------- extras

void TavroUI::cb_polish_disp(Fl_Float_Input* f, void*) {
  // Stored as read, without a range test; run_extras_apply judges the extras when Run is pressed.
  // Text that is no number counts as 0.
  ui_of(f)->extras.polish_seconds = atof(f->value());
}

void TavroUI::cb_time_limit_disp(Fl_Float_Input* f, void*) {
  ui_of(f)->extras.time_limit_seconds = atof(f->value());
}

// The seed stays text until Run, because an empty field (take the clock) must remain distinct from
// a seed of 0.
void TavroUI::cb_seed_disp(Fl_Int_Input* f, void*) { ui_of(f)->extras.seed = trimmed(f->value()); }

void TavroUI::cb_go_annotations_disp(Fl_Input* f, void*) {
  ui_of(f)->go_annotations = trimmed(f->value());
}

void TavroUI::cb_go_ontology_disp(Fl_Input* f, void*) { ui_of(f)->go_ontology = trimmed(f->value()); }

void TavroUI::cb_search_choice(Fl_Choice* c, void*) {
  // Relies on the menu listing the searches in the order of their enumerators, as the constructor
  // adds them.
  ui_of(c)->extras.search = static_cast<run_search>(c->value());
}

namespace {

// A duration for people: "42 s", "3 min 05 s", "2 h 07 min".
std::string duration_text(double seconds) {
  // Written as a negation so that a NaN, for which every comparison is false, also becomes 0 and
  // never reaches llround.
  if (!(seconds >= 0)) seconds = 0;
  // Rounding comes before the split into units, so 59.6 s becomes 60 and reads "1 min 00 s", never
  // "60 s". From an hour up the seconds are dropped: 7650 s reads "2 h 07 min".
  const long long s = std::llround(seconds);
  char text[48];
  if (s < 60)
    snprintf(text, sizeof text, "%lld s", s);
  else if (s < 3600)
    snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
  else
    snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s / 60 % 60);
  return text;
}

// How often the progress area is brought up to date during a run.
constexpr double kRefreshSeconds = 0.25;

}  // namespace

// ---------------------------------------------------------------- Run

const char* run_search_label(run_search search) {
  // These texts serve as menu entries, as the "search" value of the run record and in the
  // completion text, so rewording one changes all three. A value outside the enumeration gives an
  // empty text.
  switch (search) {
    case run_search::generations:
      return "Generations only";
    case run_search::generations_then_polish:
      return "Generations, then polish";
    case run_search::polish_only:
      return "Polish only";
    case run_search::multilevel:
      return "Multilevel polish";
  }
  return "";
}

// Checks the form, then the extras, then the GO files, and only then resets the shared state and
// starts the run thread. A failed check returns before the reset, so the previous run's chart and
// completion text stay on display.
void TavroUI::run_sim_btn_cb(Fl_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  if (ui->running()) return;
  ui->run_abandoned = false;
  ui->abandoned_message.clear();
  ui->params.n_threads = ui->requested_threads;
  if (!tavroparams_validate(&ui->params, [](const char* warning) { tavro_message_box(warning); }))
    return;
  run_options options;
  // The extras' tests come after the form's.
  if (ui->extras.search) ui->extras.search_label = run_search_label(*ui->extras.search);
  const std::string extras_problem = run_extras_apply(ui->extras, &options);
  if (!extras_problem.empty()) {
    tv_error("%s", extras_problem.c_str());
    return;
  }
  // The GO files come both or neither, and must open, before anything runs.
  if (ui->go_annotations.empty() != ui->go_ontology.empty()) {
    tv_error(ui->go_ontology.empty() ? "\"GO Ontology\" must name a file when \"GO Annotations\" does"
                                     : "\"GO Annotations\" must name a file when \"GO Ontology\" does");
    return;
  }
  for (const std::string* path : {&ui->go_annotations, &ui->go_ontology}) {
    if (!path->empty() && !file_exists(path->c_str())) {
      tv_error("%s does not open: %s", path == &ui->go_ontology ? "\"GO Ontology\"" : "\"GO Annotations\"",
               path->c_str());
      return;
    }
  }
  // As on the command line: the clock, reported so the run can be repeated.
  if (!options.seed) options.seed = static_cast<unsigned int>(time(nullptr));
  ui->window->label("TAVRO++ is running");
  // Send the new title to the display now, before the run's first long step.
  Fl::flush();

  // What the run was started with, for refresh_progress and collect_run. Both describe this run
  // from these copies, not from the form's fields.
  ui->run_generations = ui->params.num_gens;
  ui->run_time_limit = options.time_limit_seconds;
  ui->run_polish = options.polish_seconds;
  ui->run_searched = ui->extras.search.value_or(run_search::generations);
  const bool polish_only = ui->run_searched == run_search::polish_only ||
                           ui->run_searched == run_search::multilevel;
  ui->cancel_pressed = false;
  {
    // The last run's outcome must be gone before the new thread starts. A `finished` left true
    // would make collect_run join at once and freeze the window until the new run ended.
    std::lock_guard<std::mutex> lock(ui->state.mutex);
    ui->state.latest = generation_progress();
    ui->state.has_progress = false;
    ui->state.points.clear();
    ui->state.polishing = false;
    ui->state.polish_points.clear();
    ui->state.finished = false;
    ui->state.completed = false;
    ui->state.report = run_report();
    ui->state.abandoned = false;
    ui->state.abandoned_message.clear();
    ui->state.go_report.clear();
  }
  ui->chart->clear();
  // Zero generations tells the chart to give the polish its whole width.
  ui->chart->generations(polish_only ? 0 : ui->params.num_gens);
  ui->chart->polish_seconds(ui->run_polish);
  ui->completion_text.clear();

  // The run thread only writes the shared state; the event loop draws it.
  tavro_run_state* shared = &ui->state;
  options.progress_detail = [shared](const generation_progress& now) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->latest = now;
    shared->has_progress = true;
    // Every generation is appended, while the loop looks only four times a second; the list keeps
    // the chart from missing those in between, where `latest` alone would hold just the newest.
    shared->points.emplace_back(now.best_fitness, now.mean_fitness);
  };
  options.polish_progress = [shared](double elapsed, double budget, double best) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->polishing = true;
    shared->polish_elapsed = elapsed;
    shared->polish_budget = budget;
    shared->polish_best = best;
    shared->polish_points.push_back({elapsed, budget, best});
  };

  // Must come before the thread starts, or a stop left over from earlier would end the run at
  // once, and before Cancel becomes active, or it could wipe out a fresh request.
  tv_clear_stop();
  ui->set_running(true);
  ui->run_started = std::chrono::steady_clock::now();
  ui->refresh_progress();
  // The run gets a copy of the record: nothing the window does can change
  // what it reads.
  ui->run_thread = std::thread([shared, params = ui->params, options,
                                 go_files = ui->go_annotations, go_obo = ui->go_ontology] {
    // The outcome is gathered in locals and handed over in one step at the end, so the event loop
    // never sees half of it. Every exception must be caught in here: one that leaves a thread's
    // function ends the program.
    bool completed = false, abandoned = false;
    std::string abandoned_message, go_report;
    run_report report;
    try {
      // The run's errors reach the loop through the exception.
      tv_run_errors errors;
      report = tavro_run_driver(&params, options);
      completed = true;
      // The run's files stand whatever the GO files hold: a fault in them is
      // the report's line, not the run's end.
      if (!go_files.empty()) {
        // Remembered because an error in the GO report travels as a tv_quit_exception after the
        // run proper is done; the handler puts this flag back so that such an error does not
        // change the run's standing.
        const int done = tavrodonep;
        try {
          // Testing go_files is enough: Run has refused the case in which only one of the two
          // files is named. The networks are read with the run's own reader options, and the
          // alignment is the file the run has just saved.
          go_report = go_report_of_files(params.graph1_file, params.graph2_file,
                                         report.alignment_path, {go_files}, go_obo,
                                         options.networks1, options.networks2);
        } catch (const tv_quit_exception& e) {
          go_report = "GO: not measured: " + (e.message.empty() ? e.console_message : e.message) + "\n";
          tavroerrorp = 0;  // the run itself finished: its report is due
          tavrodonep = done;
        }
      }
    } catch (const tv_quit_exception& e) {
      // The loop shows the error's message, or without one (an output file
      // could not be created) the console line.
      abandoned = true;
      // Messages meant for a dialog come first; the console line stands in when there is none. The
      // advice to swap the networks is added only to a real message that also names them.
      abandoned_message = e.message.empty() ? e.console_message : e.message;
      if (!e.message.empty() && !e.swap_network1.empty())
        abandoned_message += ". Swap them: put " + e.swap_network2 +
                             " in the \"Network 1\" field and " + e.swap_network1 +
                             " in the \"Network 2\" field.";
    } catch (const std::bad_alloc&) {
      abandoned = true;
      abandoned_message = "Error allocating the run. Not enough memory?";
    } catch (const std::exception& e) {
      // Nothing else should escape the driver; if it does, report it rather
      // than end the program.
      abandoned = true;
      abandoned_message = std::string("The run failed: ") + e.what();
    }
    {
      // `finished` is set under the same lock as the results, so whoever sees it true also finds
      // the results complete.
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->completed = completed;
      shared->report = report;
      shared->abandoned = abandoned;
      shared->abandoned_message = abandoned_message;
      shared->go_report = go_report;
      shared->finished = true;
    }
    // Wakes the event loop if it is waiting, so that the end of the run is noticed without waiting
    // for the next timer tick.
    Fl::awake();
  });
  Fl::add_timeout(kRefreshSeconds, progress_tick, ui);
}

// Form and Cancel are opposites: one is usable exactly when the other is not. Run switches this on
// before it starts the thread, and collect_run switches it off after the join.
void TavroUI::set_running(bool on) {
  for (Fl_Widget* w : form_parts) {
    if (on)
      w->deactivate();
    else
      w->activate();
  }
  if (on)
    cancel_btn->activate();
  else
    cancel_btn->deactivate();
}

void TavroUI::progress_tick(void* data) {
  TavroUI* ui = static_cast<TavroUI*>(data);
  // Not repeating the timeout is what ends the timer; one that fires after the run was collected
  // does nothing more.
  if (!ui->running()) return;
  ui->refresh_progress();
  // repeat_timeout counts from when this tick was due, not from now, so the time spent drawing
  // does not add up into a slower beat.
  Fl::repeat_timeout(kRefreshSeconds, progress_tick, data);
}

// Copies what it needs under the lock, then formats and draws without it, so the run thread never
// waits for drawing. Call it on the event loop's thread only, since it touches widgets.
void TavroUI::refresh_progress() {
  generation_progress now;
  bool has_progress, polishing;
  double polish_elapsed, polish_budget, polish_best;
  std::vector<std::pair<double, double>> fresh;
  std::vector<std::array<double, 3>> fresh_polish;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    now = state.latest;
    has_progress = state.has_progress;
    polishing = state.polishing;
    polish_elapsed = state.polish_elapsed;
    polish_budget = state.polish_budget;
    polish_best = state.polish_best;
    // The chart's own count marks where the last refresh ended: with 12 points in the state and 10
    // in the chart, the last two are copied. This holds as long as points reach the chart only
    // through this method.
    if (state.points.size() > chart->size())
      fresh.assign(state.points.begin() + static_cast<long>(chart->size()), state.points.end());
    if (state.polish_points.size() > chart->polish().size())
      fresh_polish.assign(state.polish_points.begin() + static_cast<long>(chart->polish().size()),
                          state.polish_points.end());
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run_started).count();
  const int G = run_generations;
  double fraction = 0;
  // Negative means not known yet and is shown as "?".
  double remaining = -1;
  char bar[160];
  const bool polish_only =
      run_searched == run_search::polish_only || run_searched == run_search::multilevel;
  if (polishing || polish_only) {
    // Without generations the polish is all the bar has to show, from the start.
    const double budget = polishing ? polish_budget : run_polish;
    const double done = polishing ? polish_elapsed : 0;
    // A budget of zero counts as done, which also avoids the division.
    fraction = budget > 0 ? done / budget : 1;
    remaining = budget - done;
    snprintf(bar, sizeof bar, "Polish: %s of %s", duration_text(done).c_str(),
             duration_text(budget).c_str());
  } else {
    const int g = has_progress ? now.generation : 0;
    fraction = G > 0 ? static_cast<double>(g) / G : 0;
    // The mean time per generation so far, times those left: 500 of 2000 generations in 30 s give
    // 30 / 500 * 1500 = 90 s. Before the first generation there is nothing to go by.
    if (g > 0) remaining = now.elapsed_seconds / g * (G - g);
    if (run_time_limit > 0) {
      // The run ends with whichever comes first: the generations or the limit.
      const double left = std::max(0.0, run_time_limit - elapsed);
      // With a limit of 60 s and 30 s gone, those 90 s shrink to the 30 s that the limit leaves.
      // The bar then takes the larger share, 0.5 of the time over 0.25 of the generations.
      remaining = remaining < 0 ? left : std::min(remaining, left);
      fraction = std::max(fraction, std::min(1.0, elapsed / run_time_limit));
      snprintf(bar, sizeof bar, "Generation %d of %d, %s of the time limit of %s", g, G,
               duration_text(elapsed).c_str(), duration_text(run_time_limit).c_str());
    } else {
      snprintf(bar, sizeof bar, "Generation %d of %d", g, G);
    }
    // The polish follows the generations, so its seconds are added to a known estimate; an unknown
    // one stays unknown.
    if (remaining >= 0) remaining += run_polish;
  }
  // Replaces the count once Cancel is pressed. When collect_run refreshes for the last time the
  // thread has been joined, so the final count shows again.
  if (cancel_pressed && running()) snprintf(bar, sizeof bar, "Cancelling: saving the best so far");
  progress_bar->value(static_cast<float>(std::min(1.0, std::max(0.0, fraction))));
  // copy_label because the text is a local buffer; label would keep only the pointer, which
  // dangles once this method returns.
  progress_bar->copy_label(bar);

  char scores[256];
  if (polishing)
    snprintf(scores, sizeof scores,
             "Polish: best fitness %f   (%s: best %f, S3 %.4f, EC %.4f, ICS %.4f)", polish_best,
             polish_only ? "first population" : "generations", now.best_fitness, now.best_s3,
             now.best_ec, now.best_ics);
  else if (has_progress)
    snprintf(scores, sizeof scores,
             "Best fitness %f   S3 %.4f   EC %.4f   ICS %.4f   Mean fitness %f", now.best_fitness,
             now.best_s3, now.best_ec, now.best_ics, now.mean_fitness);
  else
    snprintf(scores, sizeof scores, "Reading the networks and ranking the first population");
  progress_scores->copy_label(scores);

  const std::string times = "Elapsed " + duration_text(elapsed) + "   Remaining " +
                            (remaining < 0 ? std::string("?") : duration_text(remaining));
  progress_times->copy_label(times.c_str());

  for (const auto& p : fresh) chart->add(p.first, p.second);
  for (const auto& p : fresh_polish) chart->add_polish(p[0], p[1], p[2]);
  if (!fresh.empty() || polishing) ++progress_refreshes;
  progress_grp->redraw();
}

// Called from the event loop to find out whether the run has ended. Returns false when there is
// nothing to collect, and true once it has joined the thread, unlocked the form and stored the
// outcome.
bool TavroUI::collect_run() {
  if (!running()) return false;
  {
    // The scope ends before refresh_progress is called below, which locks the same mutex;
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.finished) return false;
  }
  // After the join every write of the run (tv_finalstr, the shared state)
  // is visible here; its errors came in the exception.
  run_thread.join();
  Fl::remove_timeout(progress_tick, this);
  // Fetches the points that came after the last tick, so the chart and scores end at the run's
  // true last values.
  refresh_progress();
  set_running(false);
  const run_report& r = state.report;
  if (state.completed) {
    std::string text = tv_finalstr;
    // A Cancel after the last generation of a run without a polish came too
    // late to change anything: the run finished.
    if (cancel_pressed && (r.stopped || run_polish > 0)) {
      // The driver's first line says it stopped; say that it was the Cancel.
      const size_t first = text.find('\n');
      text.erase(0, first == std::string::npos ? text.size() : first + 1);
      char head[200];
      // The three wordings depend on where the stop fell: among the generations, in a polish that
      // had none before it, or in the polish after them, where the generation reached is still
      // worth telling.
      if (r.stopped && !r.in_polish)
        snprintf(head, sizeof head,
                 "TAVRO++ was cancelled after generation %d of %d; the best alignment so far "
                 "was saved.\n",
                 r.generation, run_generations);
      else if (run_searched == run_search::polish_only || run_searched == run_search::multilevel)
        snprintf(head, sizeof head,
                 "TAVRO++ was cancelled during the polish; the best alignment so far was "
                 "saved.\n");
      else
        snprintf(head, sizeof head,
                 "TAVRO++ was cancelled during the polish, after generation %d of %d; the best "
                 "alignment so far was saved.\n",
                 r.generation, run_generations);
      text = head + text;
    }
    char search[96];
    if (run_polish > 0)
      snprintf(search, sizeof search, "Search: %s (%g s)\n", run_search_label(run_searched),
               run_polish);
    else
      snprintf(search, sizeof search, "Search: %s\n", run_search_label(run_searched));
    char scores[256];
    snprintf(scores, sizeof scores,
             "Final scores: fitness %f, S3 %f, EC %f, ICS %f, node score %f\nSeed: %u\n",
             r.fitness, r.s3, r.ec, r.ics, r.node_score, r.seed);
    // How the downloads among the networks were read: what the default
    // organism filter kept and left out is worth seeing.
    // A summary's parts go on lines of their own: the box is as wide as its
    // longest line.
    std::string reading;
    for (const auto& [which, text] : {std::pair{"Network 1: ", &r.reading1},
                                      std::pair{"Network 2: ", &r.reading2}}) {
      if (text->empty()) continue;
      std::string lines = which + *text;
      // Each "; " becomes a line break with an indent, so "a; b; c" takes three lines. The
      // replacement holds no "; " itself, so searching on from the same place moves forward and
      // ends.
      for (size_t at = 0; (at = lines.find("; ", at)) != std::string::npos;)
        lines.replace(at, 2, "\n    ");
      reading += lines + "\n";
    }
    completion_text = text + reading + search + scores + state.go_report;
    tavrodonep = 1;
  } else if (state.abandoned) {
    // No box is opened here. The outcome is left in completion_text, or in run_abandoned and
    // abandoned_message, for the caller to show.
    run_abandoned = true;
    abandoned_message = state.abandoned_message;
  }
  // A Cancel may arrive after the driver last looked; its request must not outlive this run.
  tv_clear_stop();
  return true;
}

void TavroUI::cb_cancel_btn(Fl_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  if (!ui->running()) return;
  // The same request as SIGINT on the command line: the driver stops at the
  // next generation boundary and writes its best so far.
  tv_request_stop(0);
  // Set before the refresh so that the bar shows the cancelling text at once. The button goes off
  // because one request is enough; set_running lights it again for the next run.
  ui->cancel_pressed = true;
  b->deactivate();
  ui->refresh_progress();
}

void TavroUI::cancel_and_wait() {
  if (!running()) return;
  tv_request_stop(0);
  cancel_pressed = true;
  cancel_btn->deactivate();
  refresh_progress();
  // The events go on (the window repaints) while the files are written.
  while (!collect_run()) Fl::wait(0.1);
}

void TavroUI::cb_window(Fl_Double_Window* w, void*) {
  TavroUI* ui = static_cast<TavroUI*>(w->user_data());
  if (ui->closing) return;
  if (ui->running()) {
    // The question box runs an event loop of its own, so the close button can be pressed again
    // while it is open. The flag makes those calls return at once instead of stacking up
    // questions.
    ui->closing = true;
    const bool yes = tavro_question_box(
        "A run is in progress. Cancel it, save the best alignment so far and close?");
    // The run may have ended while the question was open; cancel_and_wait then returns at once if
    // it was already collected.
    if (yes) ui->cancel_and_wait();
    ui->closing = false;
    if (!yes) return;
    // The window closes instead of reporting; the console has the saved-to
    // lines.
    tavroerrorp = 0;
    tavrodonep = 0;
    ui->run_abandoned = false;
  }
  // FLTK's main loop goes on while any window is shown, so an open help window would keep the
  // program alive after this one closes.
  if (ui->help_window) ui->help_window->hide();
  w->hide();
}

// ---------------------------------------------------------------- Help

std::string tavro_manual_path() {
  // Candidates are tried in the order they are added, and the first that exists wins: the
  // environment variable, then the place beside the program, then the paths built in. A variable
  // naming a missing file is passed over, not reported.
  std::vector<std::string> candidates;
  if (const char* env = getenv("TAVRO_MANUAL")) candidates.emplace_back(env);
  char exe[4096];
  // readlink writes no terminator, so one byte is held back for it. Where the link does not exist
  // it returns -1 and this candidate is left out.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    // Cuts the program's name off: "/opt/t/bin/tavro" becomes "/opt/t/bin", and the manual is
    // looked for under "/opt/t/bin/../share/tavro/doc".
    dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
    candidates.push_back(dir + "/../share/tavro/doc/manual.md");
  }
#ifdef TAVRO_DOC_INSTALL_DIR
  candidates.emplace_back(TAVRO_DOC_INSTALL_DIR "/manual.md");
#endif
#ifdef TAVRO_DOC_SOURCE_DIR
  candidates.emplace_back(TAVRO_DOC_SOURCE_DIR "/manual.md");
#endif
  for (const auto& c : candidates)
    if (file_exists(c.c_str())) return c;
  return std::string();
}

std::string tavro_manual_html() {
  const std::string path = tavro_manual_path();
  if (path.empty())
    return "<h2>TAVRO++ manual</h2><p>The manual (manual.md) was not found beside the program "
           "(share/tavro/doc) nor in the source tree.</p>";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string markdown = text.str();
  // cmark returns a buffer from malloc that the caller owns, so it is copied into a string and
  // released with free, not delete. A null result becomes an empty page.
  char* html = cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  std::string result = html ? html : "";
  free(html);
  return result;
}

void TavroUI::cb_help_btn(Fl_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  // The help window is built on first use and kept, hidden or shown, until the destructor. The
  // manual is read only then, so later changes to the file do not show until the program is
  // restarted.
  if (!ui->help_window) {
    Fl_Group* saved = Fl_Group::current();
    // With no current group the new window stands alone instead of becoming a child of whatever
    // group is open. The former group is put back once the window is complete.
    Fl_Group::current(nullptr);
    ui->help_window = new Fl_Double_Window(720, 640, "TAVRO++ Help");
    auto* view = new Fl_Help_View(0, 0, 720, 640);
    view->textsize(14);
    ui->help_window->end();
    ui->help_window->resizable(view);
    Fl_Group::current(saved);
    const std::string html = tavro_manual_html();
    view->value(html.c_str());
  }
  ui->help_window->show();
}
