// The window in a real X server: its layout, the commit rules of the form,
// the Run action with its messages, and the report of the event loop.
#include <gtest/gtest.h>
// After GoogleTest: the X headers define macros that clash with it.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_Progress.H>
#include <FL/x.H>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"
#include "tavroui.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// One recorded chooser call, with the arguments the window passed. The directory hook has no
// pattern argument, so the fixture stores "" there, which lets a test tell a directory chooser
// from a file chooser, whose pattern is "*".
struct chooser_call {
  std::string title, pattern, start;
  int relative;
};

// The three lines a finished run's report ends with: the search that ran,
// its final scores and the seed. Returns the report without them, or the
// text unchanged.
std::string without_scores(const std::string& text) {
  // Built once, on the first call. The pattern expects the three lines as one block with the seed
  // line last. Scores must be plain digits and dots, with a minus sign accepted just for the
  // fitness and the node score, so a score printed as "nan" would leave the text uncut.
  static const std::regex scores(
      "Search: [^\n]+\nFinal scores: fitness -?[0-9.]+, S3 [0-9.]+, EC [0-9.]+, ICS [0-9.]+, "
      "node score -?[0-9.]+\nSeed: [0-9]+\n$");
  std::smatch m;
  if (!std::regex_search(text, m, scores)) return text;
  return text.substr(0, static_cast<size_t>(m.position(0)));
}

// Stands in for the modal parts of the toolkit: records every message box and
// answers the choosers from a queue (nullopt = cancel).
struct toolkit_double {
  std::vector<std::string> boxes;      // with the score lines cut
  std::vector<std::string> raw_boxes;  // as shown
  // Calls in the order they were made. A chooser that opens when it should not shows up here,
  // since answer() itself never fails.
  std::vector<chooser_call> choosers;
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> questions;
  // Says No until a test replaces it, so a question nobody planned for leaves a run going and the
  // window open.
  std::function<bool()> answer_question = [] { return false; };

  // Takes the next queued reply. An empty queue counts as a cancel, so a test that forgets to
  // queue a path sees the cancel behaviour rather than a blocked dialog.
  std::optional<std::string> answer() {
    if (answers.empty()) return std::nullopt;
    // A copy, because pop_front destroys the element that front() refers to.
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// A press and release at the middle of the widget, as a mouse click.
void click(Fl_Widget* w) {
  // FLTK buttons look at the event position to decide whether the pointer is over them, so it has
  // to be set before the events are sent. A widget at x 10 and 530 wide gets 10 + 265 = 275.
  Fl::e_x = w->x() + w->w() / 2;
  Fl::e_y = w->y() + w->h() / 2;
  // Both events go directly to the widget, not through the window's own dispatch. The real pointer
  // and whatever else lies at that position have no say.
  w->handle(FL_PUSH);
  w->handle(FL_RELEASE);
}

// The user edits the field and leaves it.
void type(Fl_Input* f, const char* text) {
  // Setting the value from code does not count as an edit in FLTK, so the changed flag is raised
  // by hand, and after value(). Without the flag the input would lose the focus without calling
  // back, and the record would keep its old value.
  f->value(text);
  f->set_changed();
  f->handle(FL_UNFOCUS);
}

// The user picks the item of that label from the choice's menu.
void choose(Fl_Choice* c, const char* label) {
  // find_index gives -1 for an unknown label. The assertion then leaves this helper alone: the
  // calling test goes on with the old choice, and the failure message names the label.
  const int index = c->find_index(label);
  ASSERT_GE(index, 0) << label;
  // value() moves the choice without calling back, so the callback is run explicitly, as a pick
  // from the menu would do.
  c->value(index);
  c->do_callback();
}

// Puts the window on the display with its modal parts replaced. The message box, question box and
// choosers are global hooks that SetUp points at `kit`; the driver hook is saved as well, since
// tests assign their own. A test fills the form with type(), click() and choose(), calls run() and
// then reads `kit`, `ui->params` or the widgets. TearDown puts the hooks back, so nothing carries
// over to the next test.
class WindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    saved_box = tavro_message_box;
    saved_file = tavro_file_chooser;
    saved_dir = tavro_dir_chooser;
    saved_driver = tavro_run_driver;
    saved_question = tavro_question_box;
    // Stores the text twice: as shown, and without the score lines, which vary from run to run.
    // Tests can then compare `boxes` for equality and look for scores and seed in `raw_boxes`. The
    // hook holds a pointer to this fixture, so it must be taken out again in TearDown.
    tavro_message_box = [this](const char* text) {
      kit.raw_boxes.emplace_back(text);
      kit.boxes.push_back(without_scores(text));
    };
    tavro_question_box = [this](const char* text) {
      kit.questions.emplace_back(text);
      return kit.answer_question();
    };
    tavro_file_chooser = [this](const char* title, const char* pattern, const char* start,
                                int relative) {
      kit.choosers.push_back({title, pattern, start, relative});
      return kit.answer();
    };
    tavro_dir_chooser = [this](const char* title, const char* start, int relative) {
      kit.choosers.push_back({title, "", start, relative});
      return kit.answer();
    };
    // The error and done flags are globals that a former test may have left set. They are cleared
    // before the window exists, so the first report turn finds nothing old to show.
    tavroerrorp = tavrodonep = 0;
    ui = std::make_unique<TavroUI>();
    // Static, so the name and the argument array stay valid after SetUp returns.
    static char arg0[] = "test_window";
    static char* argv[] = {arg0, nullptr};
    ui->show(1, argv);
    // Events are handled until the window is really on the screen. Tests that ask the X server for
    // its title or size hints need the window to exist there.
    ui->window->wait_for_expose();
  }

  void TearDown() override {
    // The window goes first, while the hooks still lead to `kit`, so a message raised on its way
    // out is recorded instead of opening a real box that nobody answers. The flush then sends the
    // pending requests to the server.
    ui.reset();
    Fl::flush();
    tavroerrorp = tavrodonep = 0;
    tavro_message_box = saved_box;
    tavro_file_chooser = saved_file;
    tavro_dir_chooser = saved_dir;
    tavro_run_driver = saved_driver;
    tavro_question_box = saved_question;
  }

  // Handles events until `done` holds; false when it still does not after
  // `seconds`.
  static bool wait_until(const std::function<bool()>& done, double seconds = 120) {
    // A steady clock, so a change of the system time can neither shorten nor stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before any event is handled, so one that already holds returns at
    // once. Fl::wait returns after at most about 50 ms without events, which bounds how late a
    // change made by the run's thread is noticed.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Fl::wait(0.05);
    }
    return true;
  }

  // Presses Run, lets the run finish and the event loop take its turn.
  void run() {
    click(ui->run_sim_btn);
    // A press that the form refuses starts no run, and then the second half of the condition ends
    // the wait. With a run under way, collect_run() is polled until it has taken in the finished
    // one.
    ASSERT_TRUE(wait_until([this] { return ui->collect_run() || !ui->running(); }));
    // The window's message is shown in this turn, not by the press itself, so `kit.boxes` is
    // filled only after this call.
    tavro_report_turn(ui.get());
  }

  std::string title() const { return ui->window->label(); }

  toolkit_double kit;
  std::unique_ptr<TavroUI> ui;

 private:
  // The types are taken from the globals themselves, so they follow a change of a hook's
  // signature.
  decltype(tavro_message_box) saved_box;
  decltype(tavro_file_chooser) saved_file;
  decltype(tavro_dir_chooser) saved_dir;
  decltype(tavro_run_driver) saved_driver;
  decltype(tavro_question_box) saved_question;
};

// Depth first, a child before its own contents, and the first match wins. Labels are compared
// whole, so "Extras" does not find "Extras: Gene Ontology". Labels such as "None" occur twice in
// the window, so the search suits frames, whose labels are distinct. Gives nullptr when nothing
// matches.
Fl_Widget* find_labelled(Fl_Group* g, const std::string& label) {
  for (int i = 0; i < g->children(); ++i) {
    Fl_Widget* c = g->child(i);
    // The null test comes first, because comparing a std::string with a null pointer is undefined.
    if (c->label() && label == c->label()) return c;
    if (Fl_Group* sub = c->as_group())
      if (Fl_Widget* found = find_labelled(sub, label)) return found;
  }
  return nullptr;
}

// ---------------------------------------------------------------- layout

enum kind {
  // The kinds has_class() tells apart. Some are derived from others in the toolkit: a LIGHTER is
  // also a light button, and an INT_INPUT also an ordinary input, so each row has to name the most
  // derived kind that fits.
  GROUP, BUTTON, INPUT, INT_INPUT, FLOAT_INPUT, LIGHT, LIGHTER, PROGRESS, BOX, CHART, CHOICE
};

// What one widget must look like. The table is static while each test builds its own window, so a
// row holds a function that finds the widget in a given window, not a pointer to the widget.
struct layout_row {
  const char* name;
  std::function<Fl_Widget*(TavroUI*)> widget;
  kind cls;
  const char* label;    // nullptr: none
  const char* tooltip;  // nullptr: none
  const char* parent;   // label of the enclosing frame; nullptr: the window
  // Compared for the two radio kinds and ignored for the rest.
  int state;            // radio buttons: 1 on, 0 off; -1 otherwise
  const char* text;     // text fields: initial text; choices: the item shown; nullptr otherwise
  // nullptr leaves the callback unchecked; it does not claim that the widget has none.
  Fl_Callback* callback;
};

// The window's own label is not considered, because the search starts at its children. A parent of
// nullptr in a row therefore stands for the window itself.
Fl_Widget* frame(TavroUI* ui, const char* label) { return find_labelled(ui->window, label); }

// Names the instantiation of the callback template for one widget class and one handler. Comparing
// this address with the widget's callback shows that the widget is wired to that very handler.
#define CB(w, f) (&tavro_callback<w, &TavroUI::f>)
// Reads the member when the row is used, so the same row serves every window a test creates.
#define MEMBER(m) [](TavroUI* ui) -> Fl_Widget* { return ui->m; }
// For a frame that is found by its label instead of a member.
#define FRAME(l) [](TavroUI* ui) { return frame(ui, l); }

const char* kPop =
    "The larger the value, the better. 15,000 is recommended. If the process takes too long, "
    "try decreasing this value.";
const char* kGens =
    "The larger the value, the better. 2,000 is recommended. If the process takes too long, try "
    "decreasing this value.";

// The expected window, one row per widget, in creation order. The layout test compares
// neighbouring rows, counts the rows against the widgets in the window, and the help test looks
// for each label in the manual. A new widget therefore needs a row at its place here and its label
// in the manual.
const std::vector<layout_row>& layout_table() {
  static const std::vector<layout_row> rows = {
      {"Required", FRAME("Required"), GROUP, "Required", nullptr, nullptr, -1,
       nullptr, nullptr},
      {"load_graph1_btn", MEMBER(load_graph1_btn), BUTTON, "Network 1", nullptr,
       "Required", -1, nullptr, CB(Fl_Button, cb_load_graph1_btn)},
      {"load_graph1_disp", MEMBER(load_graph1_disp), INPUT, nullptr,
       "Network with fewer nodes.", "Required", -1, "", CB(Fl_Input, cb_load_graph1_disp)},
      {"load_graph2_btn", MEMBER(load_graph2_btn), BUTTON, "Network 2", nullptr,
       "Required", -1, nullptr, CB(Fl_Button, cb_load_graph2_btn)},
      {"load_graph2_disp", MEMBER(load_graph2_disp), INPUT, nullptr,
       "Network with more nodes.", "Required", -1, "", CB(Fl_Input, cb_load_graph2_disp)},
      {"output_dir_btn", MEMBER(output_dir_btn), BUTTON, "Output File Directory",
       nullptr, "Required", -1, nullptr, CB(Fl_Button, cb_output_dir_btn)},
      {"output_dir_disp", MEMBER(output_dir_disp), INPUT, nullptr,
       "Directory where alignment results will be stored.", "Required", -1, "",
       CB(Fl_Input, cb_output_dir_disp)},
      {"output_prefix_disp", MEMBER(output_prefix_disp), INPUT,
       "Output File Name", "Prefix of output file names.", "Required", -1, "",
       CB(Fl_Input, cb_output_prefix_disp)},
      {"Optional", FRAME("Optional"), GROUP, "Optional", nullptr, nullptr, -1,
       nullptr, nullptr},
      {"edge_grp", MEMBER(edge_grp), GROUP, "Measure of Edge Conservation",
       nullptr, "Optional", -1, nullptr, nullptr},
      {"edge_s3", MEMBER(edge_s3), LIGHT, "S3", nullptr,
       "Measure of Edge Conservation", 1, nullptr, CB(Fl_Light_Button, cb_edge_s3)},
      {"edge_ec", MEMBER(edge_ec), LIGHT, "EC", nullptr,
       "Measure of Edge Conservation", 0, nullptr, CB(Fl_Light_Button, cb_edge_ec)},
      {"edge_ics", MEMBER(edge_ics), LIGHT, "ICS", nullptr,
       "Measure of Edge Conservation", 0, nullptr, CB(Fl_Light_Button, cb_edge_ics)},
      {"node_grp", MEMBER(node_grp), GROUP, "Measure of Node Conservation",
       nullptr, "Optional", -1, nullptr, nullptr},
      {"node_none", MEMBER(node_none), LIGHT, "None", nullptr,
       "Measure of Node Conservation", 1, nullptr, CB(Fl_Light_Button, cb_node_none)},
      {"node_m", MEMBER(node_m), LIGHTER, "Node Similarity File", nullptr,
       "Measure of Node Conservation", 0, nullptr, CB(Fl_Lighter_Button, cb_node_m)},
      {"node_m_disp", MEMBER(node_m_disp), INPUT, nullptr,
       "To optimize node conservation, include file with pairwise node similarities.",
       "Measure of Node Conservation", -1, "", CB(Fl_Input, cb_node_m_disp)},
      {"alpha_disp", MEMBER(alpha_disp), FLOAT_INPUT, "Edge-Node Weight",
       "Contribution of edge vs. node conservation. 1 = edge conservation only. 0 = node "
       "conservation only.",
       "Optional", -1, "0.5", CB(Fl_Float_Input, cb_alpha_disp)},
      // Beside the optional inputs, though not the form's.
      {"Extras: Gene Ontology", MEMBER(go_grp), GROUP, "Extras: Gene Ontology", nullptr, nullptr,
       -1, nullptr, nullptr},
      {"go_annotations_disp", MEMBER(go_annotations_disp), INPUT, "GO Annotations",
       "A GAF or NCBI gene2go file annotating both networks (.gz too). With the ontology, the "
       "report gives the final alignment's GO agreement against shuffled alignments.",
       "Extras: Gene Ontology", -1, "", CB(Fl_Input, cb_go_annotations_disp)},
      {"go_ontology_disp", MEMBER(go_ontology_disp), INPUT, "GO Ontology",
       "The ontology the annotations name: an OBO file such as go-basic.obo.",
       "Extras: Gene Ontology", -1, "", CB(Fl_Input, cb_go_ontology_disp)},
      {"Advanced", FRAME("Advanced (see manual)"), GROUP, "Advanced (see manual)",
       nullptr, nullptr, -1, nullptr, nullptr},
      {"init_pop_grp", MEMBER(init_pop_grp), GROUP, "Initial Population File",
       nullptr, "Advanced (see manual)", -1, nullptr, nullptr},
      {"init_pop_none", MEMBER(init_pop_none), LIGHT, "None", nullptr,
       "Initial Population File", 1, nullptr, CB(Fl_Light_Button, cb_init_pop_none)},
      {"init_pop_file", MEMBER(init_pop_file), LIGHTER, "File", nullptr,
       "Initial Population File", 0, nullptr, CB(Fl_Lighter_Button, cb_init_pop_file)},
      {"init_pop_file_disp", MEMBER(init_pop_file_disp), INPUT, nullptr,
       "To customize initial population, select file containing the list of alignments to be "
       "included.",
       "Initial Population File", -1, "", CB(Fl_Input, cb_init_pop_file_disp)},
      {"algorithm frame", FRAME("Genetic Algorithm Options"), GROUP,
       "Genetic Algorithm Options", nullptr, "Advanced (see manual)", -1, nullptr, nullptr},
      {"pop_size_disp", MEMBER(pop_size_disp), INT_INPUT, "Population Size", kPop,
       "Genetic Algorithm Options", -1, "15000", CB(Fl_Int_Input, cb_pop_size_disp)},
      {"num_gens_disp", MEMBER(num_gens_disp), INT_INPUT, "Number of Generations",
       kGens, "Genetic Algorithm Options", -1, "2000", CB(Fl_Int_Input, cb_num_gens_disp)},
      {"frac_elite_disp", MEMBER(frac_elite_disp), FLOAT_INPUT,
       "Fraction of Elite Members",
       "Fraction of the population that survives from one generation to the next. 0.5 is "
       "recommended.",
       "Genetic Algorithm Options", -1, "0.5", CB(Fl_Float_Input, cb_frac_elite_disp)},
      {"parallel frame", FRAME("Parallelization Options"), GROUP,
       "Parallelization Options", nullptr, "Advanced (see manual)", -1, nullptr, nullptr},
      {"n_threads_disp", MEMBER(n_threads_disp), INT_INPUT, "Number of Threads",
       "Automatically set to maximum possible value. Decreasing this value will slow down "
       "computation.",
       "Parallelization Options", -1, nullptr /* checked separately */,
       CB(Fl_Int_Input, cb_n_threads_disp)},
      {"output frame", FRAME("Output Options"), GROUP, "Output Options", nullptr,
       "Advanced (see manual)", -1, nullptr, nullptr},
      {"freq_output_disp", MEMBER(freq_output_disp), INT_INPUT,
       "Frequency of Output",
       "0 = only output final alignment. Set to k to output best alignment every n/k "
       "generations.",
       "Output Options", -1, "0", CB(Fl_Int_Input, cb_freq_output_disp)},
      {"run_sim_btn", MEMBER(run_sim_btn), BUTTON, "Run TAVRO++", nullptr, nullptr,
       -1, nullptr, CB(Fl_Button, run_sim_btn_cb)},
      // Beyond the form: new widgets only, none of them over the form's.
      {"Extras", MEMBER(extras_grp), GROUP, "Extras", nullptr, nullptr, -1,
       nullptr, nullptr},
      {"polish_disp", MEMBER(polish_disp), FLOAT_INPUT, "Polish Seconds",
       "Seconds of local-search polish of the best alignment, for a Search that polishes.",
       "Extras", -1, "8", CB(Fl_Float_Input, cb_polish_disp)},
      {"time_limit_disp", MEMBER(time_limit_disp), FLOAT_INPUT,
       "Time Limit Seconds",
       "No generation starts after this many seconds; the best alignment so far is the result. "
       "0 = no limit.",
       "Extras", -1, "0", CB(Fl_Float_Input, cb_time_limit_disp)},
      {"seed_disp", MEMBER(seed_disp), INT_INPUT, "Seed",
       "Seed of the random generators, so that a run can be repeated. Empty = the clock; the "
       "report shows the seed used.",
       "Extras", -1, "", CB(Fl_Int_Input, cb_seed_disp)},
      {"search_choice", MEMBER(search_choice), CHOICE, "Search",
       "Generations only: the form's run. Generations, then polish: the same, then the polish. "
       "Polish only: the best of a random first population polished, no generations. "
       "Multilevel polish: no generations, the networks coarsened and aligned level by level "
       "(large networks).",
       "Extras", -1, "Polish only", CB(Fl_Choice, cb_search_choice)},
      {"cancel_btn", MEMBER(cancel_btn), BUTTON, "Cancel",
       "Stop the run at the end of the generation in progress and save the best alignment so "
       "far as the final files.",
       nullptr, -1, nullptr, CB(Fl_Button, cb_cancel_btn)},
      {"help_btn", MEMBER(help_btn), BUTTON, "Help", "The manual (F1).",
       nullptr, -1, nullptr, CB(Fl_Button, cb_help_btn)},
      {"Progress", MEMBER(progress_grp), GROUP, "Progress", nullptr, nullptr,
       -1, nullptr, nullptr},
      {"progress_bar", MEMBER(progress_bar), PROGRESS, nullptr, nullptr,
       "Progress", -1, nullptr, nullptr},
      {"progress_scores", MEMBER(progress_scores), BOX, nullptr, nullptr,
       "Progress", -1, nullptr, nullptr},
      {"progress_times", MEMBER(progress_times), BOX, nullptr, nullptr,
       "Progress", -1, nullptr, nullptr},
      {"chart", MEMBER(chart), CHART, nullptr, nullptr, "Progress", -1, nullptr,
       nullptr},
  };
  return rows;
}

// dynamic_cast also accepts derived classes, so the broader kinds rule out the narrower ones
// explicitly. An integer field passes the cast to Fl_Input, for example, and would be taken for an
// INPUT without the two exclusions.
bool has_class(Fl_Widget* w, kind k) {
  switch (k) {
    case GROUP:
      // A window is a group as well in FLTK, hence the second condition.
      return w->as_group() && !w->as_window();
    case BUTTON:
      return dynamic_cast<Fl_Button*>(w) && !dynamic_cast<Fl_Light_Button*>(w);
    case INPUT:
      return dynamic_cast<Fl_Input*>(w) && !dynamic_cast<Fl_Int_Input*>(w) &&
             !dynamic_cast<Fl_Float_Input*>(w);
    case INT_INPUT:
      return dynamic_cast<Fl_Int_Input*>(w) != nullptr;
    case FLOAT_INPUT:
      return dynamic_cast<Fl_Float_Input*>(w) != nullptr;
    case LIGHT:
      return dynamic_cast<Fl_Light_Button*>(w) && !dynamic_cast<Fl_Lighter_Button*>(w);
    case LIGHTER:
      return dynamic_cast<Fl_Lighter_Button*>(w) != nullptr;
    case PROGRESS:
      return dynamic_cast<Fl_Progress*>(w) != nullptr;
    case BOX:
      return dynamic_cast<Fl_Box*>(w) != nullptr;
    case CHART:
      return dynamic_cast<tavro_fitness_chart*>(w) != nullptr;
    case CHOICE:
      return dynamic_cast<Fl_Choice*>(w) != nullptr;
  }
  // Reached just for a value outside the enumeration, as the switch handles every kind.
  return false;
}

TEST_F(WindowTest, EveryWidgetOfTheFormIsWhatTheLayoutSays) {
  // Creation order: the table lists the widgets in the order they are made,
  // which with the nesting decides each one's place among its siblings.
  std::vector<Fl_Widget*> seen;
  for (const layout_row& row : layout_table()) {
    SCOPED_TRACE(row.name);
    Fl_Widget* w = row.widget(ui.get());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(has_class(w, row.cls));
    // The placeholder keeps a missing label apart from an empty one and gives a readable message
    // when the two sides differ.
    EXPECT_STREQ(w->label() ? w->label() : "<none>", row.label ? row.label : "<none>");
    EXPECT_STREQ(w->tooltip() ? w->tooltip() : "<none>", row.tooltip ? row.tooltip : "<none>");
    Fl_Group* parent = w->parent();
    Fl_Widget* expected_parent = row.parent ? frame(ui.get(), row.parent) : ui->window;
    EXPECT_EQ(parent, expected_parent);
    // Two rows are compared when they follow each other in the same parent, such as a network's
    // button and its field. Where the nesting changes, as from "output_prefix_disp" to "Optional",
    // the child indices belong to different groups and say nothing about each other.
    if (!seen.empty() && seen.back()->parent() == parent) {
      EXPECT_LT(parent->find(seen.back()), parent->find(w));
    }
    seen.push_back(w);
    if (row.callback) {
      EXPECT_EQ(w->callback(), row.callback);
    }

    switch (row.cls) {
      case GROUP: {
        // Frames directly in the window are engraved with the label at the top right; frames
        // within frames are embossed with it at the top left.
        const bool outer = parent == ui->window;
        EXPECT_EQ(w->box(), outer ? FL_ENGRAVED_BOX : FL_EMBOSSED_BOX);
        EXPECT_EQ(w->align(), outer ? Fl_Align(FL_ALIGN_TOP_RIGHT) : Fl_Align(FL_ALIGN_TOP_LEFT));
        break;
      }
      case LIGHT:
      case LIGHTER: {
        auto* b = static_cast<Fl_Light_Button*>(w);
        EXPECT_EQ(b->type(), FL_RADIO_BUTTON);
        // Together with the radio type this fixes which button of each set is on at the start: S3
        // for the edges and "None" for the other two sets.
        EXPECT_EQ(b->value(), row.state);
        EXPECT_EQ(b->box(), FL_UP_BOX);
        EXPECT_EQ(b->selection_color(), FL_YELLOW);
        EXPECT_EQ(b->labelsize(), 14);
        EXPECT_EQ(b->align(), Fl_Align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE));
        break;
      }
      case INPUT:
      case INT_INPUT:
      case FLOAT_INPUT: {
        auto* f = static_cast<Fl_Input*>(w);
        // The thread count has no text in the table, since it depends on the machine; the test of
        // the starting record compares it with default_threads().
        if (row.text) {
          EXPECT_STREQ(f->value(), row.text);
        }
        EXPECT_EQ(f->box(), FL_DOWN_BOX);
        // Labels stand to the left unless the field is named here or belongs to the extras, where
        // they stand to the right. The Gene Ontology fields have theirs above, and that case is
        // decided first.
        const bool right = w == ui->alpha_disp || w == ui->n_threads_disp ||
                           w == ui->freq_output_disp || w->parent() == ui->extras_grp;
        const bool above = w->parent() == ui->go_grp;
        EXPECT_EQ(f->align(), above   ? Fl_Align(FL_ALIGN_TOP_LEFT)
                              : right ? Fl_Align(FL_ALIGN_RIGHT)
                                      : Fl_Align(FL_ALIGN_LEFT));
        break;
      }
      case CHOICE: {
        auto* c = static_cast<Fl_Choice*>(w);
        EXPECT_EQ(c->align(), Fl_Align(FL_ALIGN_TOP_LEFT));
        // Exactly these items, in the order of run_search.
        ASSERT_EQ(c->size(), 5);  // and the menu's end
        EXPECT_STREQ(c->menu()[0].label(), "Generations only");
        EXPECT_STREQ(c->menu()[1].label(), "Generations, then polish");
        EXPECT_STREQ(c->menu()[2].label(), "Polish only");
        EXPECT_STREQ(c->menu()[3].label(), "Multilevel polish");
        // mvalue() is null when nothing is picked, so this must hold before its label is read.
        ASSERT_NE(c->mvalue(), nullptr);
        EXPECT_STREQ(c->mvalue()->label(), row.text);
        break;
      }
      case BUTTON:
      case PROGRESS:
      case BOX:
      case CHART:
        break;
    }
  }
  // Every child of the window and of its frames is in the table.
  int counted = 0;
  // Counts everything below the group, nested groups and their contents included, but not the
  // group it starts from. It is a std::function because a lambda cannot call itself by name.
  // Together with the loop over the rows this catches a widget that was added to the window and
  // not to the table.
  std::function<void(Fl_Group*)> count = [&](Fl_Group* g) {
    for (int i = 0; i < g->children(); ++i) {
      ++counted;
      if (Fl_Group* sub = g->child(i)->as_group()) count(sub);
    }
  };
  count(ui->window);
  EXPECT_EQ(counted, static_cast<int>(layout_table().size()));
}

// ------------------------------------------------ the layout as a user sees it

struct box_of {
  int x, y, w, h;
  // The comparisons are strict, so boxes that merely touch do not meet. One from 0 to 10 and one
  // starting at 10 fail 10 < 0 + 10 and count as apart.
  bool meets(const box_of& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
  // Edges may coincide here: a box is inside itself.
  bool inside(const box_of& o) const {
    return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h;
  }
};
// FLTK gives a child's position relative to the window, not to its frame, so boxes from different
// frames can be compared directly.
box_of box(const Fl_Widget* w) { return {w->x(), w->y(), w->w(), w->h()}; }

// Where an input's own label is drawn, from its measured size and alignment.
std::optional<box_of> label_box(Fl_Widget* w) {
  // A null label and an empty one both count as no label; the layout test then expects a button in
  // its place.
  if (!w->label() || !*w->label()) return std::nullopt;
  // Both start at 0 because FLTK reads the incoming width as a limit for wrapping, and 0 means no
  // wrapping.
  int lw = 0, lh = 0;
  w->measure_label(lw, lh);
  const Fl_Align a = w->align();
  // For a field at (100, 50), 24 high, with a label of 60 by 14, the label's box starts at x 100 -
  // 60 = 40 and y 50 + (24 - 14) / 2 = 55. The right and top-left cases work alike from the other
  // edges.
  if (a == FL_ALIGN_LEFT) return box_of{w->x() - lw, w->y() + (w->h() - lh) / 2, lw, lh};
  if (a == FL_ALIGN_RIGHT) return box_of{w->x() + w->w(), w->y() + (w->h() - lh) / 2, lw, lh};
  if (a == FL_ALIGN_TOP_LEFT) return box_of{w->x(), w->y() - lh, lw, lh};
  // An alignment not handled above counts as no label too, so an input using one would have to
  // pass as labelled by a button.
  return std::nullopt;
}

// A choice is not an Fl_Input in FLTK and has to be named separately. The integer and float fields
// are covered by the first cast.
bool is_input(Fl_Widget* w) {
  return dynamic_cast<Fl_Input*>(w) != nullptr || dynamic_cast<Fl_Choice*>(w) != nullptr;
}
bool takes_focus(Fl_Widget* w) {
  return is_input(w) || dynamic_cast<Fl_Button*>(w) != nullptr;
}

// The widgets of `g` depth first, in the order Tab visits them.
void widgets_of(Fl_Group* g, std::vector<Fl_Widget*>* all) {
  // A group comes before its contents and `g` itself is left out. The caller's vector is appended
  // to, not cleared.
  for (int i = 0; i < g->children(); ++i) {
    all->push_back(g->child(i));
    if (Fl_Group* sub = g->child(i)->as_group()) widgets_of(sub, all);
  }
}

// Starts at the parent, so a widget does not enclose itself; callers that mean "itself or a frame
// around it" test for equality as well.
bool encloses(const Fl_Widget* outer, const Fl_Widget* w) {
  for (const Fl_Widget* p = w->parent(); p; p = p->parent())
    if (p == outer) return true;
  return false;
}

// Every widget inside the window and its frame, no two of them on top of
// each other, every input labelled by its own text or by the button just to
// its left, every label inside the window and over no other widget, and Tab
// going through the form as it reads: down a column or on to the right.
TEST_F(WindowTest, LayoutAsAUserSeesIt) {
  // Starts at 0, 0 instead of using box(), because a window's own x and y are its place on the
  // screen while its children count from its corner.
  const box_of window{0, 0, ui->window->w(), ui->window->h()};
  std::vector<Fl_Widget*> all;
  widgets_of(ui->window, &all);
  // Guards the loops below, which would all pass on an empty list.
  ASSERT_GT(all.size(), 30u);
  for (Fl_Widget* w : all) {
    SCOPED_TRACE(w->label() ? w->label() : w->tooltip() ? w->tooltip() : "(unlabelled)");
    EXPECT_TRUE(box(w).inside(window));
    if (w->parent() != ui->window) {
      EXPECT_TRUE(box(w).inside(box(w->parent())));
    }
  }
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) {
      // Siblings are enough. A widget always overlaps the frame around it, so such pairs must be
      // skipped, and widgets in different frames are kept apart by the frames: each widget lies
      // inside its frame and the frames themselves do not meet.
      if (all[i]->parent() != all[j]->parent()) continue;
      EXPECT_FALSE(box(all[i]).meets(box(all[j])))
          << (all[i]->label() ? all[i]->label() : "?") << " and "
          << (all[j]->label() ? all[j]->label() : "?");
    }
  for (Fl_Widget* w : all) {
    if (!is_input(w)) continue;
    SCOPED_TRACE(w->tooltip() ? w->tooltip() : "(no tooltip)");
    const std::optional<box_of> label = label_box(w);
    if (!label) {
      // Labelled by the button before it, on its row, just to its left.
      Fl_Group* parent = w->parent();
      const int at = parent->find(w);
      // Needed before child(at - 1) is read: an input that comes first in its group has no button
      // before it.
      ASSERT_GT(at, 0) << "an input without a label";
      const Fl_Widget* before = parent->child(at - 1);
      ASSERT_TRUE(before->label() && *before->label()) << "an input without a label";
      EXPECT_LE(before->x() + before->w(), w->x());
      // With the check above, the gap may be from 0 to 10 pixels. The condition after it asks that
      // the two overlap in height, so a button on the row above does not qualify.
      EXPECT_LE(w->x() - (before->x() + before->w()), 10);
      EXPECT_TRUE(before->y() < w->y() + w->h() && w->y() < before->y() + before->h());
      continue;
    }
    SCOPED_TRACE(w->label());
    EXPECT_TRUE(label->inside(window));
    for (Fl_Widget* other : all) {
      // The input itself and the frames around it are left out, since a label naturally lies on
      // its own frame. Any other widget under the label would be partly covered by the text.
      if (other == w || encloses(other, w)) continue;
      EXPECT_FALSE(label->meets(box(other)))
          << "over " << (other->label() ? other->label() : "an unlabelled widget");
    }
  }
  const Fl_Widget* last = nullptr;
  for (Fl_Widget* w : all) {
    // Groups, boxes and the progress widgets are not stops for Tab. `last` keeps pointing at the
    // previous stop across them.
    if (!takes_focus(w)) continue;
    if (last) {
      // A step is fine when it goes lower, in whatever column, or when the next widget starts at
      // or beyond the right edge of the last. After a field at x 10 that is 100 wide, one on the
      // same row has to start at 110 or later.
      const bool down = w->y() > last->y();
      const bool right = w->x() >= last->x() + last->w();
      EXPECT_TRUE(down || right) << "Tab goes back from " << (last->label() ? last->label() : "?")
                                 << " to " << (w->label() ? w->label() : "?");
    }
    last = w;
  }
}

TEST_F(WindowTest, WindowHasItsTitleSizeAndSizeRange) {
  EXPECT_STREQ(ui->window->label(), "TAVRO++");
  // Grown to the right for the extras and the progress area beside them,
  // and as high as the form: on a 1366 x 768 laptop screen it fits with a
  // title bar of 30 pixels and a task bar of 48.
  EXPECT_EQ(ui->window->w(), 1305);
  EXPECT_EQ(ui->window->h(), 613);
  EXPECT_LE(ui->window->w(), 1366);
  // 613 + 30 + 48 = 691, which leaves 77 pixels on a screen 768 high.
  EXPECT_LE(ui->window->h() + 30 + 48, 768);
  EXPECT_GE(ui->progress_grp->x(), ui->extras_grp->x() + ui->extras_grp->w());
  EXPECT_GE(ui->chart->h(), 300);  // the chart is no thin strip
  EXPECT_EQ(ui->window->user_data(), ui.get());
  EXPECT_EQ(ui->window->resizable(), ui->window);

  // The size range as the window manager sees it.
  XSizeHints hints;
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(fl_display, fl_xid(ui->window), &hints, &supplied));
  // The minimum fields hold something meaningful only when this flag is set, so it is asserted
  // before they are read.
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 560);
  EXPECT_EQ(hints.min_height, 530);
  if (hints.flags & PMaxSize) {  // FLTK's way of saying "no maximum"
    EXPECT_GE(hints.max_width, 10000);
    EXPECT_GE(hints.max_height, 10000);
  }
  char* name = nullptr;
  // Xlib allocates the name, so it must go back through XFree and not free or delete.
  ASSERT_TRUE(XFetchName(fl_display, fl_xid(ui->window), &name));
  EXPECT_STREQ(name, "TAVRO++");
  XFree(name);

  // Children scale with the window.
  ui->window->size(2610, 1226);
  // The new size is exactly twice 1305 by 613, so each expected number is twice the starting one:
  // an x of 10 stands for 5 and a width of 530 for 265. Were the window not its own resizable, the
  // children would keep their old sizes.
  EXPECT_EQ(ui->run_sim_btn->x(), 10);
  EXPECT_EQ(ui->run_sim_btn->w(), 530);
  EXPECT_EQ(ui->load_graph1_disp->x(), 350);
}

// The record is filled without any field having been touched, so its defaults and the texts the
// widgets start with have to agree. Changing a default in one place alone fails here or in the
// layout test.
TEST_F(WindowTest, RecordStartsInStepWithTheForm) {
  const tavroparams& p = ui->params;
  EXPECT_EQ(p.graph1_file, "");
  EXPECT_EQ(p.graph2_file, "");
  EXPECT_EQ(p.output_dir, "");
  EXPECT_EQ(p.output_prefix, "");
  // Unset, which is not the same as empty: the path is put together when Run is pressed.
  EXPECT_FALSE(p.output_path);
  EXPECT_EQ(p.pop_size, 15000);
  EXPECT_EQ(p.num_gens, 2000);
  EXPECT_FALSE(p.init_pop_path);
  EXPECT_EQ(p.frac_elite, 0.5f);
  EXPECT_EQ(p.freq_output, 0);
  EXPECT_EQ(p.alpha, 0.5f);
  EXPECT_EQ(p.node_measure, 0);
  EXPECT_FALSE(p.node_path);
  // 2 is S3, the button that is on at the start; EC is 0 and ICS is 1.
  EXPECT_EQ(p.edge_measure, 2);
  const int expected_threads = default_threads();
  EXPECT_EQ(p.n_threads, expected_threads);
  EXPECT_EQ(std::string(ui->n_threads_disp->value()), std::to_string(expected_threads));
  // The extras as their fields show them.
  const tavro_extras& e = ui->extras;
  EXPECT_EQ(e.polish_seconds, atof(ui->polish_disp->value()));
  EXPECT_EQ(e.time_limit_seconds, atof(ui->time_limit_disp->value()));
  EXPECT_EQ(e.seed, ui->seed_disp->value());
  // Asserted because the next line dereferences it.
  ASSERT_TRUE(e.search);
  EXPECT_STREQ(run_search_label(*e.search), ui->search_choice->text());
}

// ---------------------------------------------------------------- commits

struct path_field_case {
  // `stored` returns an optional so that plain strings and the paths that may be unset are
  // compared in the same way. The field is a pointer to member, applied to the current window when
  // the case is run.
  const char* name;
  Fl_Input* TavroUI::*field;
  std::function<std::optional<std::string>(const tavroparams&)> stored;
};

TEST_F(WindowTest, PathFieldsStoreTheirTextTrimmedAndKeepShowingIt) {
  const std::vector<path_field_case> cases = {
      {"network 1", &TavroUI::load_graph1_disp, [](const tavroparams& p) { return p.graph1_file; }},
      {"network 2", &TavroUI::load_graph2_disp, [](const tavroparams& p) { return p.graph2_file; }},
      {"directory", &TavroUI::output_dir_disp, [](const tavroparams& p) { return p.output_dir; }},
      {"prefix", &TavroUI::output_prefix_disp,
       [](const tavroparams& p) { return p.output_prefix; }},
      {"node path", &TavroUI::node_m_disp, [](const tavroparams& p) { return p.node_path; }},
      {"initial population", &TavroUI::init_pop_file_disp,
       [](const tavroparams& p) { return p.init_pop_path; }},
  };
  // Each kind of white space occurs at the ends, and single spaces within the name. Trimming must
  // take the former and keep the latter, while the field goes on showing the text exactly as
  // typed.
  const char* typed = " \t\v\f\r\n my dir/a b.txt \t\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fl_Input* f = ui.get()->*c.field;
    type(f, typed);
    EXPECT_EQ(c.stored(ui->params), std::optional<std::string>("my dir/a b.txt"));
    EXPECT_STREQ(f->value(), typed);
    type(f, "   ");
    // A blank text stores an empty string. For the two paths that may be unset this is still a set
    // value, so the form treats it as a file that was asked for.
    EXPECT_EQ(c.stored(ui->params), std::optional<std::string>(""));
  }
  EXPECT_TRUE(kit.choosers.empty());
}

TEST_F(WindowTest, TypingAPathSelectsItsFileButtonWithoutAChooser) {
  // Typing a path has to turn its radio button on without going through that button's own
  // callback, which would open the chooser over what the user has just typed.
  type(ui->node_m_disp, "sim.txt");
  EXPECT_EQ(ui->node_m->value(), 1);
  EXPECT_EQ(ui->node_none->value(), 0);
  EXPECT_EQ(ui->params.node_measure, 1);

  type(ui->init_pop_file_disp, "pop.txt");
  EXPECT_EQ(ui->init_pop_file->value(), 1);
  EXPECT_EQ(ui->init_pop_none->value(), 0);
  EXPECT_TRUE(kit.choosers.empty());
}

// The values are compared as doubles, so one table serves the integer and the float members.
struct number_case {
  const char* name;
  Fl_Input* TavroUI::*field;
  const char* text;
  std::function<double(const tavroparams&)> stored;
  double expected;
};

TEST_F(WindowTest, NumberFieldsStoreAtoiAndAtofOfTheirText) {
  auto pop = [](const tavroparams& p) { return double(p.pop_size); };
  auto gens = [](const tavroparams& p) { return double(p.num_gens); };
  auto threads = [](const tavroparams& p) { return double(p.n_threads); };
  auto freq = [](const tavroparams& p) { return double(p.freq_output); };
  auto alpha = [](const tavroparams& p) { return double(p.alpha); };
  auto elite = [](const tavroparams& p) { return double(p.frac_elite); };
  using T = TavroUI;
  // Nothing is refused at this stage: -7 and 0 are stored as they are, and the range is tested
  // when Run is pressed. "0x1f" gives 0 because reading stops at the x, and an empty text gives 0
  // as well. Expected fractions such as 0.1 are written double(0.1f), because the record holds a
  // float and 0.1f differs from the double 0.1.
  const std::vector<number_case> cases = {
      {"pop", reinterpret_cast<Fl_Input * T::*>(&T::pop_size_disp), "250", pop, 250},
      {"pop empty", reinterpret_cast<Fl_Input * T::*>(&T::pop_size_disp), "", pop, 0},
      {"pop negative", reinterpret_cast<Fl_Input * T::*>(&T::pop_size_disp), "-7", pop, -7},
      {"pop beyond int", reinterpret_cast<Fl_Input * T::*>(&T::pop_size_disp), "99999999999", pop,
       INT_MAX},
      {"gens", reinterpret_cast<Fl_Input * T::*>(&T::num_gens_disp), "12", gens, 12},
      {"gens empty", reinterpret_cast<Fl_Input * T::*>(&T::num_gens_disp), "", gens, 0},
      {"threads", reinterpret_cast<Fl_Input * T::*>(&T::n_threads_disp), "3", threads, 3},
      {"threads empty", reinterpret_cast<Fl_Input * T::*>(&T::n_threads_disp), "", threads, 0},
      {"freq", reinterpret_cast<Fl_Input * T::*>(&T::freq_output_disp), "0x1f", freq, 0},
      {"freq", reinterpret_cast<Fl_Input * T::*>(&T::freq_output_disp), "5", freq, 5},
      {"alpha", reinterpret_cast<Fl_Input * T::*>(&T::alpha_disp), "0.25", alpha, 0.25},
      {"alpha exponent", reinterpret_cast<Fl_Input * T::*>(&T::alpha_disp), "1e-1", alpha,
       double(0.1f)},
      {"alpha empty", reinterpret_cast<Fl_Input * T::*>(&T::alpha_disp), "", alpha, 0},
      {"elite", reinterpret_cast<Fl_Input * T::*>(&T::frac_elite_disp), "0.7", elite, double(0.7f)},
      {"elite empty", reinterpret_cast<Fl_Input * T::*>(&T::frac_elite_disp), "", elite, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
    type(ui.get()->*c.field, c.text);
    EXPECT_EQ(c.stored(ui->params), c.expected);
  }
  type(ui->alpha_disp, "1e40");  // beyond the float range
  // 1e40 fits a double but not a float, whose largest value is about 3.4e38, so storing it gives
  // infinity.
  EXPECT_TRUE(std::isinf(ui->params.alpha));
}

TEST_F(WindowTest, FieldBeingEditedIsCommittedWhenRunTakesTheFocus) {
  // No unfocus event is sent by hand here, unlike in type(). The click on Run has to take the
  // focus, which makes the field commit 42, and this must happen before the form is read.
  Fl::focus(ui->pop_size_disp);
  ui->pop_size_disp->value("42");
  ui->pop_size_disp->set_changed();
  run();
  EXPECT_EQ(ui->params.pop_size, 42);
  EXPECT_EQ(Fl::focus(), ui->run_sim_btn);
}

// ---------------------------------------------------------------- radio sets

TEST_F(WindowTest, EdgeMeasureButtonsFormOneRadioSet) {
  struct step {
    Fl_Light_Button* TavroUI::*button;
    int measure;
  };
  // S3 is on at first, so the list starts with EC, and each step goes to a button that is off. A
  // click on one that is already on would not call back and would leave the measure as it was.
  for (const step& s : std::vector<step>{{&TavroUI::edge_ec, 0},
                                         {&TavroUI::edge_ics, 1},
                                         {&TavroUI::edge_s3, 2},
                                         {&TavroUI::edge_ec, 0}}) {
    click(ui.get()->*s.button);
    EXPECT_EQ(ui->params.edge_measure, s.measure);
    EXPECT_EQ(ui->edge_s3->value() + ui->edge_ec->value() + ui->edge_ics->value(), 1);
    EXPECT_EQ((ui.get()->*s.button)->value(), 1);
  }
  // A plain radio button calls back only when its value changes.
  ui->params.edge_measure = 99;
  // EC is on from the last step. The impossible 99 would be overwritten if the click reached the
  // callback.
  click(ui->edge_ec);
  EXPECT_EQ(ui->params.edge_measure, 99);
}

TEST_F(WindowTest, NodeFileButtonCancelledStillAsksForANodeFile) {
  // Cancelling leaves the button on and the measure at 1 with no path. Such a form is refused at
  // Run, unlike the initial population button, where a cancel leaves a form that runs.
  kit.answers = {std::nullopt};
  click(ui->node_m);
  ASSERT_EQ(kit.choosers.size(), 1u);
  EXPECT_EQ(kit.choosers[0].title, "Select node comparison matrix");
  EXPECT_EQ(kit.choosers[0].pattern, "*");
  EXPECT_EQ(kit.choosers[0].start, ".");
  EXPECT_EQ(kit.choosers[0].relative, 0);
  EXPECT_EQ(ui->node_m->value(), 1);
  EXPECT_EQ(ui->node_none->value(), 0);
  EXPECT_EQ(ui->params.node_measure, 1);
  EXPECT_FALSE(ui->params.node_path);
  EXPECT_STREQ(ui->node_m_disp->value(), "");

  // Clicking it again while it is on opens the chooser again.
  kit.answers = {std::string("/data/sim matrix.txt ")};
  click(ui->node_m);
  EXPECT_EQ(kit.choosers.size(), 2u);
  // The field shows the chosen path with its trailing space; the record gets it trimmed, as for a
  // typed path.
  EXPECT_STREQ(ui->node_m_disp->value(), "/data/sim matrix.txt ");
  EXPECT_EQ(ui->params.node_path, std::optional<std::string>("/data/sim matrix.txt"));

  // A later cancel keeps the chosen path.
  kit.answers = {std::nullopt};
  click(ui->node_m);
  EXPECT_EQ(ui->params.node_path, std::optional<std::string>("/data/sim matrix.txt"));
  EXPECT_STREQ(ui->node_m_disp->value(), "/data/sim matrix.txt ");

  // "None" forgets it.
  click(ui->node_none);
  // "None" clears three things together: the measure, the stored path and the field. A path left
  // in the record could otherwise return with a later run.
  EXPECT_EQ(ui->params.node_measure, 0);
  EXPECT_FALSE(ui->params.node_path);
  EXPECT_STREQ(ui->node_m_disp->value(), "");
  EXPECT_EQ(ui->node_m->value(), 0);

  // "None" while on does nothing.
  ui->node_m_disp->value("left alone");
  // The text is planted with value() and so is not an edit. "None" is already on, so the click
  // makes no callback and the text survives.
  click(ui->node_none);
  EXPECT_STREQ(ui->node_m_disp->value(), "left alone");
}

TEST_F(WindowTest, LighterButtonIsSelectedOnPushAndCallsBackOnEveryRelease) {
  int calls = 0;
  // The real callback is replaced by a counter, so this button opens no chooser during the test.
  // The button for the initial population keeps its own.
  ui->node_m->callback([](Fl_Widget*, void* n) { ++*static_cast<int*>(n); }, &calls);
  Fl::e_x = ui->node_m->x() + 5;
  Fl::e_y = ui->node_m->y() + 5;
  EXPECT_EQ(ui->node_m->handle(FL_PUSH), 1);
  EXPECT_EQ(ui->node_m->value(), 1);
  EXPECT_EQ(ui->node_none->value(), 0);
  // The push alone selects the button. The callback waits for the release, so a chooser never
  // opens while the mouse button is still down.
  EXPECT_EQ(calls, 0);
  // Released far away from the button: still a callback, still selected.
  Fl::e_x = 600;
  // A plain FLTK button released with the pointer elsewhere drops the press. This one has to keep
  // its selection and still call back.
  Fl::e_y = 20;
  EXPECT_EQ(ui->node_m->handle(FL_RELEASE), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ui->node_m->value(), 1);
  EXPECT_EQ(ui->node_none->value(), 0);
  // Dragged off the button before the release: the selection stays.
  Fl::e_x = ui->init_pop_file->x() + 5;
  Fl::e_y = ui->init_pop_file->y() + 5;
  ui->init_pop_file->handle(FL_PUSH);
  Fl::e_x = 600;
  Fl::e_y = 20;
  // The pointer has left the button, which would switch an ordinary button back to its former
  // state. The release after it must still open the chooser, once.
  ui->init_pop_file->handle(FL_DRAG);
  kit.answers = {std::nullopt};
  ui->init_pop_file->handle(FL_RELEASE);
  EXPECT_EQ(ui->init_pop_file->value(), 1);
  EXPECT_EQ(ui->init_pop_none->value(), 0);
  EXPECT_EQ(kit.choosers.size(), 1u);
  // Released again while already on.
  click(ui->node_m);
  // One from the first release and one from this click; the other button does not touch this
  // counter.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ui->node_m->value(), 1);
}

TEST_F(WindowTest, InitialPopulationButtons) {
  kit.answers = {std::nullopt};
  click(ui->init_pop_file);
  ASSERT_EQ(kit.choosers.size(), 1u);
  EXPECT_EQ(kit.choosers[0].title, "Select initial population file");
  EXPECT_EQ(ui->init_pop_file->value(), 1);
  EXPECT_FALSE(ui->params.init_pop_path);  // cancel changes nothing

  kit.answers = {std::string("/x/pop.txt")};
  // The button is already on, and a second click still opens the chooser. This is how a user picks
  // another file without going through "None".
  click(ui->init_pop_file);
  EXPECT_EQ(ui->params.init_pop_path, std::optional<std::string>("/x/pop.txt"));
  EXPECT_STREQ(ui->init_pop_file_disp->value(), "/x/pop.txt");

  click(ui->init_pop_none);
  EXPECT_FALSE(ui->params.init_pop_path);
  EXPECT_STREQ(ui->init_pop_file_disp->value(), "");
  EXPECT_EQ(ui->init_pop_file->value(), 0);
}

// ---------------------------------------------------------------- choosers

struct chooser_case {
  // One button that opens a chooser, the field it fills and the string in the record. `directory`
  // says which of the two hooks is expected, seen from the empty pattern.
  const char* title;
  Fl_Button* TavroUI::*button;
  Fl_Input* TavroUI::*field;
  std::string tavroparams::*stored;
  bool directory;
};

TEST_F(WindowTest, ChooserButtonsFillTheirFieldOnAChoiceAndNothingOnCancel) {
  const std::vector<chooser_case> cases = {
      {"Select Network 1", &TavroUI::load_graph1_btn, &TavroUI::load_graph1_disp,
       &tavroparams::graph1_file, false},
      {"Select Network 2", &TavroUI::load_graph2_btn, &TavroUI::load_graph2_disp,
       &tavroparams::graph2_file, false},
      {"Select directory", &TavroUI::output_dir_btn, &TavroUI::output_dir_disp,
       &tavroparams::output_dir, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    kit.choosers.clear();
    // The first answer serves the first click and nullopt the second. The recorded choosers are
    // cleared for each case because the count is compared with 1 and then 2.
    kit.answers = {std::string(" /chosen/path "), std::nullopt};
    click(ui.get()->*c.button);
    ASSERT_EQ(kit.choosers.size(), 1u);
    EXPECT_EQ(kit.choosers[0].title, c.title);
    EXPECT_EQ(kit.choosers[0].pattern, c.directory ? "" : "*");
    EXPECT_EQ(kit.choosers[0].start, ".");
    EXPECT_EQ(kit.choosers[0].relative, 0);
    // The spaces around the path stay in the field and are cut in the record, so a choice is
    // stored like a typed text. The cancelled second click must leave both alone.
    EXPECT_STREQ((ui.get()->*c.field)->value(), " /chosen/path ");
    EXPECT_EQ(ui->params.*c.stored, "/chosen/path");

    click(ui.get()->*c.button);  // cancelled
    EXPECT_EQ(kit.choosers.size(), 2u);
    EXPECT_STREQ((ui.get()->*c.field)->value(), " /chosen/path ");
    EXPECT_EQ(ui->params.*c.stored, "/chosen/path");
  }
}

// ---------------------------------------------------------------- Run

// Two small networks, the smaller first, in a directory of their own.
struct run_files {
  // The first member, so the folder exists before the files are written and is destroyed after the
  // paths that lead into it.
  temp_dir dir;
  std::string net1, net2, out, plain_file, popfile, simfile;
  run_files() {
    // Four nodes and five edges. Mapping a, b, c, d to p, q, r, s puts each of the five on an edge
    // of the second network, so an alignment that conserves them all exists.
    net1 = dir.write("net1.el", "a b\nb c\nc d\nd a\na c\n");
    // Six nodes and seven edges. Having more nodes than the first network, it belongs in the
    // second field; swapping the two is one of the refused forms.
    net2 = dir.write("net2.el", "p q\nq r\nr s\ns p\np r\ns t\nt u\n");
    out = dir.path + "/out";
    mkdir(out.c_str(), 0755);
    plain_file = dir.write("plain.txt", "not a directory\n");
    // One line for each of the 4 x 6 = 24 pairs. A pair scores 1 when both letters are equally far
    // from the start of their row, as b and q are (1 and 1), and 0.1 otherwise, as b and r (1 and
    // 2).
    std::string pairs;
    for (const char* u : {"a", "b", "c", "d"})
      for (const char* v : {"p", "q", "r", "s", "t", "u"})
        pairs += std::string(u) + "," + v + "," + (u[0] - 'a' == v[0] - 'p' ? "1" : "0.1") + "\n";
    simfile = dir.write("sim.csv", pairs);
    // One alignment file, listed by an initial population file.
    dir.write("seed.aln", "a p\nb q\nc r\nd s\n");
    // The list names the alignment without its folder, while the path handed to the form is a full
    // one.
    popfile = dir.write("pop.txt", "seed.aln\n");
  }
};

// The text of a finished run without the score lines, so it is compared with `boxes` and not with
// `raw_boxes`. `prefix` is the folder and the name prefix joined, and the suffixes are appended
// directly to it.
std::string report_for(const std::string& prefix) {
  return "TAVRO++ has finished running.\n"
         "Final alignment statistics saved to " +
         prefix +
         "_final_stats.txt\n"
         "Final alignment saved to " +
         prefix +
         "_final_alignment.txt\n"
         "Common conserved subgraph saved to " +
         prefix + "_final_visualize.sif\n";
}

// True for a directory as well as a file.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Adds the small networks and a form that runs in a moment. The files are made with the fixture
// object, so they are there before SetUp shows the window, and each test has its own folder.
class RunTest : public WindowTest {
 public:
  // A valid, quick form, filled in the way a user does: the generations
  // alone, as the window always ran them.
  void fill_valid_form() {
    // Filled through the widgets and not written into the record, so the commit rules of the
    // fields take part in each run.
    type(ui->load_graph1_disp, f.net1.c_str());
    type(ui->load_graph2_disp, f.net2.c_str());
    type(ui->output_dir_disp, f.out.c_str());
    type(ui->output_prefix_disp, "res");
    type(ui->pop_size_disp, "6");
    type(ui->num_gens_disp, "3");
    type(ui->n_threads_disp, "2");
    // Has to be chosen, because the window starts on "Polish only", which would spend the seconds
    // of the polish field on every run.
    choose(ui->search_choice, "Generations only");
  }
  // No trailing underscore; callers append suffixes such as "_final_stats.txt".
  std::string prefix() const { return f.out + "/res"; }
  run_files f;
};

// One change to a valid form and what the user is then told. Both functions take the fixture's
// files as an argument, because the table is static and the folder differs from test to test.
struct form_case {
  const char* name;
  std::function<void(RunTest*)> edit;
  // What the message boxes show, in order; "<report>" stands for the
  // completion report of the output prefix.
  std::function<std::vector<std::string>(const run_files&)> boxes;
};

// A placeholder, replaced in the test, where the output prefix is known.
std::vector<std::string> report() { return {"<report>"}; }

const std::vector<form_case>& form_cases() {
  using V = std::vector<std::string>;
  // Captured by value in the cases below: the table is static and outlives this local string.
  const std::string warning =
      "You probably want the \"Frequency of Output\" to divide the \"Number of Generations\".";
  static const std::vector<form_case> cases = {
      {"valid form", [](RunTest*) {}, [](const run_files&) { return report(); }},
      {"both networks missing",
       [](RunTest* t) {
         // With both files missing just the first is reported: the checks run in order and stop at
         // the first that fails.
         type(t->ui->load_graph1_disp, "missing1.el");
         type(t->ui->load_graph2_disp, "missing2.el");
       },
       [](const run_files&) { return V{"\"Network 1\". No such file: missing1.el"}; }},
      {"networks in the wrong order",
       [](RunTest* t) {
         type(t->ui->load_graph1_disp, t->f.net2.c_str());
         type(t->ui->load_graph2_disp, t->f.net1.c_str());
       },
       [](const run_files& f) {
         return V{"The number of nodes in Network 1 need to be less or equal to to the nodes in "
                  "Network 2. Swap them: put " +
                  f.net1 + " in the \"Network 1\" field and " + f.net2 +
                  " in the \"Network 2\" field."};
       }},
      {"network 2 missing", [](RunTest* t) { type(t->ui->load_graph2_disp, " nope.el "); },
       [](const run_files&) { return V{"\"Network 2\". No such file: nope.el"}; }},
      {"network 1 is a directory",
       [](RunTest* t) { type(t->ui->load_graph1_disp, t->f.out.c_str()); },
       [](const run_files& f) { return V{"\"Network 1\". No such file: " + f.out}; }},
      {"directory missing",
       [](RunTest* t) { type(t->ui->output_dir_disp, (t->f.dir.path + "/none/").c_str()); },
       [](const run_files& f) {
         // The slash typed at the end is gone from the message, so the directory is already
         // normalized when it is tested.
         return V{"\"Output File Directory\". No such directory: " + f.dir.path + "/none"};
       }},
      {"directory empty", [](RunTest* t) { type(t->ui->output_dir_disp, ""); },
       [](const run_files&) { return V{"\"Output File Directory\". No such directory: "}; }},
      {"directory is a file",
       [](RunTest* t) { type(t->ui->output_dir_disp, t->f.plain_file.c_str()); },
       [](const run_files& f) {
         return V{"\"Output File Directory\". Not a directory: " + f.plain_file};
       }},
      {"directory with a trailing slash",
       [](RunTest* t) { type(t->ui->output_dir_disp, (t->f.out + "/").c_str()); },
       [](const run_files&) { return report(); }},
      {"initial population missing",
       [](RunTest* t) { type(t->ui->init_pop_file_disp, "nopop.txt"); },
       [](const run_files&) { return V{"\"Initial Population File\". No such file: nopop.txt"}; }},
      {"initial population file",
       [](RunTest* t) { type(t->ui->init_pop_file_disp, t->f.popfile.c_str()); },
       [](const run_files&) { return report(); }},
      {"initial population File chosen and cancelled",
       [](RunTest* t) {
         // No path was stored, so the run falls back to its usual first population. The same
         // gesture on the node file button, further down, is refused.
         t->kit.answers = {std::nullopt};
         click(t->ui->init_pop_file);
       },
       [](const run_files&) { return report(); }},
      {"weight above 1", [](RunTest* t) { type(t->ui->alpha_disp, "1.5"); },
       [](const run_files&) {
         return V{"\"Edge-Node Weight\" needs to be between 0 and 1 inclusive"};
       }},
      {"weight below 0", [](RunTest* t) { type(t->ui->alpha_disp, "-0.1"); },
       [](const run_files&) {
         return V{"\"Edge-Node Weight\" needs to be between 0 and 1 inclusive"};
       }},
      {"weight 0 with a node file",
       [](RunTest* t) {
         // Weight 0 counts node conservation alone, so the similarity file is needed to have
         // anything to optimize.
         type(t->ui->alpha_disp, "0");
         type(t->ui->node_m_disp, t->f.simfile.c_str());
       },
       [](const run_files&) { return report(); }},
      {"weight 1", [](RunTest* t) { type(t->ui->alpha_disp, "1"); },
       [](const run_files&) { return report(); }},
      {"node file button cancelled",
       [](RunTest* t) {
         t->kit.answers = {std::nullopt};
         click(t->ui->node_m);
       },
       [](const run_files&) { return V{"\"Node Comparison File\". No such file: (null)"}; }},
      {"node file missing", [](RunTest* t) { type(t->ui->node_m_disp, "nosim.txt"); },
       [](const run_files&) { return V{"\"Node Comparison File\". No such file: nosim.txt"}; }},
      {"population 0", [](RunTest* t) { type(t->ui->pop_size_disp, "0"); },
       [](const run_files&) { return V{"\"Population Size\" must be a positive integer"}; }},
      {"generations 0", [](RunTest* t) { type(t->ui->num_gens_disp, ""); },
       [](const run_files&) { return V{"\"Number of Generations\" must be a positive integer"}; }},
      {"elite 0", [](RunTest* t) { type(t->ui->frac_elite_disp, "0"); },
       [](const run_files&) {
         return V{"\"Fraction of Elite Members\" must be between 0 and 1 exclusive"};
       }},
      {"elite 1", [](RunTest* t) { type(t->ui->frac_elite_disp, "1"); },
       [](const run_files&) {
         return V{"\"Fraction of Elite Members\" must be between 0 and 1 exclusive"};
       }},
      {"frequency beyond the generations", [](RunTest* t) { type(t->ui->freq_output_disp, "4"); },
       [](const run_files&) {
         // The form has 3 generations, so 4 is just beyond the limit; 3 itself is accepted in a
         // case further down.
         return V{
             "\"Frequency of Output\" must be a non-negative integer no more than the "
             "number of generations"};
       }},
      {"frequency not dividing the generations: warning, then the run",
       [](RunTest* t) {
         // 5 is not a multiple of 2, which draws the warning but does not stop the run, so two
         // boxes appear.
         type(t->ui->num_gens_disp, "5");
         type(t->ui->freq_output_disp, "2");
       },
       [warning](const run_files&) {
         return V{warning, "<report>"};
       }},
      {"warning before the threads message",
       [](RunTest* t) {
         // 10 leaves 1 when divided by 3, so the warning comes first, and the 0 threads are
         // refused after it. This fixes the place of the thread check in the order.
         type(t->ui->num_gens_disp, "10");
         type(t->ui->freq_output_disp, "3");
         type(t->ui->n_threads_disp, "0");
       },
       [warning](const run_files&) {
         return V{warning, "\"Number of Threads\" must be a positive integer"};
       }},
      {"dividing frequency", [](RunTest* t) { type(t->ui->freq_output_disp, "3"); },
       [](const run_files&) { return report(); }},
      {"percent signs shown literally",
       [](RunTest* t) { type(t->ui->load_graph1_disp, "%s%d%n%%.el"); },
       [](const run_files&) { return V{"\"Network 1\". No such file: %s%d%n%%.el"}; }},
  };
  return cases;
}

TEST_F(RunTest, EachFormShowsItsMessagesOrTheCompletionReport) {
  for (const form_case& c : form_cases()) {
    SCOPED_TRACE(c.name);
    // Each case starts from an untouched window. The new one is built before the assignment
    // destroys the old one. The hooks refer to the fixture, not to a window, so they keep working.
    ui = std::make_unique<TavroUI>();
    static char arg0[] = "test_window";
    static char* argv[] = {arg0, nullptr};
    ui->show(1, argv);
    // Cleared after the window is shown and before the form is filled, so queued answers and boxes
    // of the previous case are gone.
    kit = toolkit_double();
    fill_valid_form();
    c.edit(this);
    // All cases share one output prefix. Without this, the file of an earlier case would pass for
    // a result of this one.
    std::remove((prefix() + "_final_alignment.txt").c_str());
    run();
    std::vector<std::string> expected = c.boxes(f);
    for (auto& text : expected)
      if (text == "<report>") text = report_for(prefix());
    EXPECT_EQ(kit.boxes, expected);
    EXPECT_EQ(title(), "TAVRO++");
    EXPECT_EQ(tavroerrorp, 0);
    EXPECT_EQ(tavrodonep, 0);
    // A case ran if its last box is the completion report; a warning may stand before it. The
    // alignment file must exist in exactly those cases.
    const bool ran = !expected.empty() && expected.back() == report_for(prefix());
    EXPECT_EQ(exists(prefix() + "_final_alignment.txt"), ran);
    EXPECT_TRUE(ui->window->active());
  }
}

TEST_F(RunTest, UntouchedFormStopsAtNetwork1AndTheWindowStaysUsable) {
  run();
  EXPECT_EQ(kit.boxes, std::vector<std::string>{"\"Network 1\". No such file: "});
  EXPECT_EQ(title(), "TAVRO++");
  EXPECT_EQ(tavroerrorp, 0);
  EXPECT_EQ(tavrodonep, 0);
  // The first report cleared what it showed, so a further turn must not show it again.
  tavro_report_turn(ui.get());  // nothing more to report
  EXPECT_EQ(kit.boxes.size(), 1u);

  fill_valid_form();
  run();
  ASSERT_EQ(kit.boxes.size(), 2u);
  EXPECT_EQ(kit.boxes[1], report_for(prefix()));
  for (const char* end : {"_final_stats.txt", "_final_alignment.txt", "_final_visualize.sif"})
    EXPECT_TRUE(exists(prefix() + end)) << end;
}

TEST_F(RunTest, RunCompletesTheRecord) {
  fill_valid_form();
  type(ui->output_dir_disp, (f.out + "/").c_str());
  // Ten members and 16 threads: the run gets one thread per member at most, so the record says 10
  // while the field still shows 16.
  type(ui->pop_size_disp, "10");
  type(ui->frac_elite_disp, "0.7");
  type(ui->n_threads_disp, "16");
  run();
  EXPECT_EQ(ui->params.output_dir, f.out);
  EXPECT_EQ(std::string(ui->output_dir_disp->value()), f.out + "/");
  // The slash typed after the directory is cut and one is put back before the prefix, so the path
  // has a single slash.
  EXPECT_EQ(ui->params.output_path, std::optional<std::string>(f.out + "/res"));
  EXPECT_EQ(ui->params.n_elite, 6);
  EXPECT_EQ(ui->params.n_threads, 10);
  EXPECT_STREQ(ui->n_threads_disp->value(), "16");

  // A later failing press keeps those writes and recomputes the path.
  type(ui->output_prefix_disp, "");
  type(ui->pop_size_disp, "0");
  run();
  // With an empty prefix the path is the directory and a slash. It is already updated although the
  // press is refused for the population, so the path is put together before that check.
  EXPECT_EQ(ui->params.output_path, std::optional<std::string>(f.out + "/"));
  EXPECT_EQ(kit.boxes.back(), "\"Population Size\" must be a positive integer");

  // A larger population gets the threads the field shows again.
  type(ui->output_prefix_disp, "res");
  type(ui->pop_size_disp, "20");
  run();
  // With 20 members all 16 threads can be used again. The count has to come from the field at each
  // press; starting from the record would keep the 10 of the first run.
  EXPECT_EQ(ui->params.n_threads, 16);
  EXPECT_EQ(kit.boxes.back(), report_for(prefix()));
}

TEST_F(RunTest, TitleSaysRunningWhileTheDriverRuns) {
  fill_valid_form();
  std::string during, on_display;
  // The driver stands in for a real run and is called while the window waits for it. What it
  // observes is copied out and compared after run() has returned.
  tavro_run_driver = [&](const tavroparams* p, const run_options&) -> run_report {
    during = ui->window->label();
    // Read through a connection of our own, as the window manager would: it
    // sees the title only once the program has sent it to the server.
    Display* observer = XOpenDisplay(nullptr);
    if (!observer) {
      // ADD_FAILURE and a return in place of an assertion, because a fatal assertion needs a
      // function returning void and this one returns a run_report.
      ADD_FAILURE() << "no display";
      return run_report();
    }
    char* name = nullptr;
    if (XFetchName(observer, fl_xid(ui->window), &name)) {
      on_display = name;
      XFree(name);
    }
    XCloseDisplay(observer);
    // A copy of the record: the window cannot change it under the run.
    EXPECT_NE(p, &ui->params);
    EXPECT_EQ(p->graph1_file, f.net1);
    EXPECT_EQ(p->pop_size, 6);
    // The doubled sign becomes a single one here, so the text is "done %s". The box must show it
    // literally and not treat the final text as a format.
    snprintf(tv_finalstr, sizeof tv_finalstr, "done %%s\n");
    return run_report();
  };
  run();
  EXPECT_EQ(during, "TAVRO++ is running");
  EXPECT_EQ(on_display, "TAVRO++ is running");
  EXPECT_EQ(title(), "TAVRO++");
  EXPECT_EQ(kit.boxes, std::vector<std::string>{"done %s\n"});
}

// An output file that cannot be created abandons the run without the flags;
// the window must still come back and say why.
TEST_F(RunTest, RunAbandonedByAnUnwritableOutputIsReportedWithTheConsoleLine) {
  struct abandon_case {
    const char* name;
    std::string prefix;
    const char* frequency;
    std::string message;
  };
  const std::string missing = f.out + "/no such dir/res";
  const std::string is_dir = f.out + "/taken";
  // A directory under the name of the statistics file makes opening that file for writing fail,
  // although its folder exists and can be written to.
  mkdir((is_dir + "_final_stats.txt").c_str(), 0755);
  // With frequency 0 the first file to be opened is one of the final ones; with 1 an alignment is
  // written during the generations, so the run ends earlier and at a different writer. An empty
  // `message` skips the exact comparison.
  const std::vector<abandon_case> cases = {
      {"final stats into a missing directory", "no such dir/res", "0",
       "population_save_best_stats: Couldn't open file: " + missing + "_final_stats.txt"},
      {"first alignment into a missing directory", "no such dir/res", "1",
       "alignment_write: Couldn't open file: " + missing + "_S3_6_3_0.txt"},
      // The writer's own wording; the box must repeat whatever it printed.
      {"file name taken by a directory", "taken", "0", ""},
  };
  fill_valid_form();
  // Any number of failed and finished runs, one after the other.
  for (int round = 0; round < 3; ++round) {
    // Three rounds of three failures, each round closed by a good run, so anything a failed run
    // leaves behind would show in the next.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      kit.boxes.clear();
      type(ui->output_prefix_disp, c.prefix.c_str());
      type(ui->freq_output_disp, c.frequency);
      // The box is compared with the console, so the capture has to enclose the whole run.
      testing::internal::CaptureStdout();
      run();
      const std::string console = testing::internal::GetCapturedStdout();
      ASSERT_EQ(kit.boxes.size(), 1u);
      if (!c.message.empty()) {
        EXPECT_EQ(kit.boxes[0], c.message);
      }
      // Holds for the case without an exact message too: the user must at least learn which file
      // it was.
      EXPECT_NE(kit.boxes[0].find(c.prefix + "_"), std::string::npos);
      // The console keeps its line, and it is the line the box shows.
      EXPECT_NE(("\n" + console).find("\n" + kit.boxes[0] + "\n"), std::string::npos) << console;
      EXPECT_EQ(title(), "TAVRO++");
      EXPECT_EQ(tavroerrorp, 0);
      EXPECT_EQ(tavrodonep, 0);
      // Cleared by the report along with the two flags. Left set, it would make the next turn
      // report a failure that is over.
      EXPECT_FALSE(ui->run_abandoned);
      tavro_report_turn(ui.get());
      EXPECT_EQ(kit.boxes.size(), 1u);  // reported once
    }
    kit.boxes.clear();
    type(ui->output_prefix_disp, "res");
    type(ui->freq_output_disp, "0");
    run();
    EXPECT_EQ(kit.boxes, std::vector<std::string>{report_for(prefix())});
  }
}

TEST_F(RunTest, RunEndedByAFatalErrorShowsItThenTheNextRunShowsItsOwnReport) {
  fill_valid_form();
  // Network 1 larger than Network 2.
  type(ui->load_graph1_disp, f.net2.c_str());
  type(ui->load_graph2_disp, f.net1.c_str());
  run();
  ASSERT_EQ(kit.boxes.size(), 1u);
  EXPECT_NE(kit.boxes[0].find("Network 1"), std::string::npos);
  EXPECT_EQ(title(), "TAVRO++");

  type(ui->load_graph1_disp, f.net1.c_str());
  type(ui->load_graph2_disp, f.net2.c_str());
  run();
  ASSERT_EQ(kit.boxes.size(), 2u);
  EXPECT_EQ(kit.boxes[1], report_for(prefix()));
}

TEST_F(RunTest, RunEndsOfEveryKindRestoreTheWindow) {
  // One way for a driver to end without a normal report. `boxes` is empty where the user is told
  // nothing.
  struct end_case {
    const char* name;
    std::function<void()> driver;
    std::vector<std::string> boxes;
  };
  const std::vector<end_case> cases = {
      {"tv_quit without a message", [] { tv_quit(1); }, {}},
      {"out of memory",
       [] { throw std::bad_alloc(); },
       {"Error allocating the run. Not enough memory?"}},
      {"any other exception",
       [] { throw std::length_error("vector"); },
       {"The run failed: vector"}},
      {"fatal error",
       [] {
         tv_error("Couldn't open network file: %s", "x%y");
         tv_quit(1);
       },
       {"Couldn't open network file: x%y"}},
  };
  fill_valid_form();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit.boxes.clear();
    // The lambda refers to the current case, which is fine because run() returns only after the
    // driver has ended.
    tavro_run_driver = [&](const tavroparams*, const run_options&) {
      c.driver();
      return run_report();
    };
    run();
    EXPECT_EQ(kit.boxes, c.boxes);
    EXPECT_EQ(title(), "TAVRO++");
    EXPECT_EQ(tavroerrorp, 0);
    EXPECT_EQ(tavrodonep, 0);
  }
}

// ---------------------------------------------------------------- the loop

TEST_F(RunTest, EventLoopReportsAfterTheWaitAndEndsWhenTheWindowCloses) {
  fill_valid_form();
  type(ui->pop_size_disp, "0");
  // What the two timeouts share. FLTK passes them a plain pointer, and they are captureless
  // lambdas for that reason. The object lives on this function's stack, which lasts until the
  // event loop has returned.
  struct script {
    RunTest* test;
    int step = 0;
  } s{this};
  // First a press of Run inside the wait, then, once reported, closing.
  Fl::add_timeout(
      0.05,
      [](void* data) {
        auto* s = static_cast<script*>(data);
        s->test->ui->run_sim_btn->do_callback();
        // Scheduled from within the first timeout, so the loop gets a turn to report between the
        // press and the closing.
        Fl::add_timeout(
            0.05,
            [](void* data) {
              auto* s = static_cast<script*>(data);
              // Taken just before the window is hidden: 1 shows that the message came while the
              // loop was still going, not on its way out.
              s->step = static_cast<int>(s->test->kit.boxes.size());
              s->test->ui->window->hide();
            },
            data);
      },
      &s);
  // Returns once no window is shown, so hiding the window above is what ends this call.
  EXPECT_EQ(tavro_event_loop(ui.get()), 0);
  EXPECT_EQ(s.step, 1);
  EXPECT_EQ(kit.boxes, std::vector<std::string>{"\"Population Size\" must be a positive integer"});
  EXPECT_FALSE(ui->window->shown());
}

// ---------------------------------------------------------------- during a run

// Holds the run's thread after the progress of each generation until the test
// lets it go on, so that what the window shows mid-run is known exactly.
struct generation_gate {
  // Guards `allowed`, which the test sets on its own thread and the run reads on the other.
  std::mutex mutex;
  std::condition_variable changed;
  int allowed = 0;  // generations below this pass

  // Called after a generation has been shown, so the held generation is visible too. With
  // allow(3), generations 0, 1 and 2 pass and 3 waits, which leaves four points on the chart.
  void pass(int generation) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping and after each wake-up, so neither an allow() that
    // came earlier nor a spurious wake-up does harm.
    changed.wait(lock, [&] { return generation < allowed; });
  }
  void allow(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    allowed = n;
    changed.notify_all();
  }
  // Lets the rest of the run through, however many generations it has.
  void open() { allow(INT_MAX); }
};

// A file that cannot be opened gives the empty string, the same as an empty file, so callers that
// care also look at the contents or call exists(). Blocks are appended by length, which keeps NUL
// bytes.
std::string read_file(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (!in) return std::string();
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  std::fclose(in);
  return text;
}

// The value after "key " in a statistics record.
double stat_of(const std::string& record, const std::string& key) {
  // The newline in front ties the key to the start of a line, so "score" does not match within
  // "S3_score". It also means that a key on the very first line is not found.
  const size_t at = record.find("\n" + key + " ");
  // Any comparison with NAN is false, so a missing key makes the checks that use it fail.
  if (at == std::string::npos) return NAN;
  // Skips the newline, the key and the space. For "\nscore 0.5" found at 0 that is 5 + 2 = 7, the
  // position of the first digit.
  return atof(record.c_str() + at + key.size() + 2);
}

// For tests that look at the window while a run is under way. use_gated_driver() puts the gate
// between the generations of the real driver, start() presses Run without waiting, and the test
// then alternates between allow() and wait_until(). After run_ends() it has to call
// tavro_report_turn() itself, since only run() does that.
class DuringRunTest : public RunTest {
 public:
  void TearDown() override {
    gate.open();  // a failed test must not leave the run held
    RunTest::TearDown();
  }

  // The real driver, held by the gate after each generation; `seen` gets the
  // options the window gave it.
  void use_gated_driver() {
    // Runs on the run's thread. `seen` is written there, so a test reads it after the run has
    // ended.
    tavro_run_driver = [this](const tavroparams* p, const run_options& o) {
      seen = o;
      run_options held = o;
      // The window's own callback is copied in and called first, then the gate. In the other order
      // the held generation would not be shown yet, and a test waiting for it would time out.
      held.progress_detail = [this, inner = o.progress_detail](const generation_progress& g) {
        inner(g);
        gate.pass(g.generation);
      };
      return tavroparams_run(p, held);
    };
  }

  void start() {
    click(ui->run_sim_btn);
    // The press must start the run before the click returns; a refused form fails here and not in
    // a long wait later.
    ASSERT_TRUE(ui->running());
  }
  bool chart_reaches(size_t n) {
    // The chart has one point per generation and counts generation 0, so n generations fill it to
    // n + 1.
    return wait_until([&] { return ui->chart->size() >= n; });
  }
  bool run_ends() {
    // Collects the run but does not report it, so a test can look at the window or count boxes
    // before the report turn.
    return wait_until([&] { return ui->collect_run() || !ui->running(); });
  }
  // Presses Cancel, does `meanwhile` and lets the run end, which it must do
  // within the deadline of every stop.
  bool cancel_and_end(const std::function<void()>& meanwhile = [] {}) {
    stop_deadline deadline;
    click(ui->cancel_btn);
    deadline.requested();
    // Happens between the press and the wait. A run held at the gate cannot notice the request, so
    // this is the place to open it.
    meanwhile();
    return run_ends();
  }
  // The report's saved-to lines, after the line that says how the run ended.
  std::string saved_lines() const {
    const std::string report = report_for(prefix());
    // Drops the first line, "TAVRO++ has finished running.", because a cancelled run has another
    // one.
    return report.substr(report.find('\n') + 1);
  }

  // Widgets a run must not let the user change.
  std::vector<Fl_Widget*> form_inputs() const {
    // Covers each sort of input: buttons, text and number fields, a radio button, the extras and
    // Run itself. Cancel and Help are left out, as they have to work during a run.
    return {ui->load_graph1_btn,  ui->load_graph1_disp, ui->output_prefix_disp, ui->edge_ec,
            ui->node_m,           ui->alpha_disp,       ui->init_pop_file,      ui->pop_size_disp,
            ui->n_threads_disp,   ui->freq_output_disp, ui->polish_disp,        ui->seed_disp,
            ui->time_limit_disp,  ui->run_sim_btn};
  }

  // Whole final files: one line per node of Network 1, the final record.
  void expect_whole_final_files() {
    // Counts newlines, so it holds for runs with the four-node network in the first field. A run
    // stopped halfway through writing would leave fewer lines.
    const std::string alignment = read_file(prefix() + "_final_alignment.txt");
    EXPECT_EQ(std::count(alignment.begin(), alignment.end(), '\n'), 4) << alignment;
    for (const char* node : {"a ", "b ", "c ", "d "})
      EXPECT_NE(alignment.find(node), std::string::npos) << node;
    // rfind with position 0 tests whether the text starts with these words: it can match at the
    // very beginning and nowhere else.
    EXPECT_EQ(read_file(prefix() + "_final_stats.txt").rfind("generation final\n", 0), 0u);
    EXPECT_TRUE(exists(prefix() + "_final_visualize.sif"));
  }

  generation_gate gate;
  run_options seen;
};

TEST_F(DuringRunTest, LoopHandlesEventsWhileTheProgressAndChartAdvance) {
  fill_valid_form();
  type(ui->num_gens_disp, "20");
  type(ui->pop_size_disp, "8");
  use_gated_driver();
  gate.allow(3);  // generations 0 to 3 are shown, then the run is held
  start();
  EXPECT_EQ(title(), "TAVRO++ is running");
  // active_r() also asks the groups around the widget, so it does not matter whether a field or
  // its whole frame was switched off.
  for (Fl_Widget* w : form_inputs()) EXPECT_FALSE(w->active_r()) << (w->label() ? w->label() : "");
  EXPECT_TRUE(ui->cancel_btn->active_r());
  EXPECT_TRUE(ui->help_btn->active_r());

  bool fired = false;
  // Fires only if the loop handles events while the run is held, which is the point of this part:
  // the run must not block the window.
  Fl::add_timeout(0.01, [](void* flag) { *static_cast<bool*>(flag) = true; }, &fired);
  const int draws = ui->chart->draws();
  ASSERT_TRUE(chart_reaches(4));
  EXPECT_TRUE(wait_until([&] { return fired; }));
  EXPECT_TRUE(wait_until([&] { return ui->chart->draws() > draws; }));
  // The label may lag behind the chart, so the test waits for it instead of comparing at once.
  EXPECT_TRUE(wait_until([&] { return std::string(ui->progress_bar->label()) == "Generation 3 of 20"; }));
  EXPECT_FLOAT_EQ(ui->progress_bar->value(), 3.0f / 20);
  EXPECT_EQ(std::string(ui->progress_scores->label()).rfind("Best fitness ", 0), 0u);
  EXPECT_EQ(std::string(ui->progress_times->label()).rfind("Elapsed ", 0), 0u);
  EXPECT_TRUE(ui->running());

  // A second press cannot start another run.
  ui->run_sim_btn->do_callback();
  tavro_report_turn(ui.get());
  EXPECT_TRUE(kit.boxes.empty());

  // Generations up to 10 are shown and the run is held in the tenth, so the chart has 11 points
  // and the bar stands at 10 / 20 = 0.5.
  gate.allow(10);
  ASSERT_TRUE(chart_reaches(11));
  EXPECT_TRUE(wait_until([&] { return ui->progress_bar->value() == 10.0f / 20; }));
  EXPECT_EQ(ui->chart->size(), 11u);  // held at generation 10

  gate.open();
  ASSERT_TRUE(run_ends());
  tavro_report_turn(ui.get());
  ASSERT_EQ(kit.boxes, std::vector<std::string>{report_for(prefix())});
  // Generations 0 to 20.
  EXPECT_EQ(ui->chart->size(), 21u);
  EXPECT_FLOAT_EQ(ui->progress_bar->value(), 1.0f);
  // The elite survive: the best never falls, and the mean never exceeds it.
  const auto& best = ui->chart->best();
  for (size_t g = 0; g < best.size(); ++g) {
    if (g > 0) {
      EXPECT_GE(best[g], best[g - 1]) << g;
    }
    // The small allowance is for rounding, as the mean of equal values can come out a trifle above
    // the best.
    EXPECT_LE(ui->chart->mean()[g], best[g] + 1e-9) << g;
  }
  for (Fl_Widget* w : form_inputs()) EXPECT_TRUE(w->active_r());
  EXPECT_FALSE(ui->cancel_btn->active_r());
  EXPECT_EQ(title(), "TAVRO++");

  // The report's scores are the final files' scores.
  const std::string record = read_file(prefix() + "_final_stats.txt");
  char expected[256];
  // The line is rebuilt from the saved file, in the report's own format with six decimals. Report
  // and file must therefore agree to the last digit shown.
  snprintf(expected, sizeof expected,
           "Final scores: fitness %f, S3 %f, EC %f, ICS %f, node score %f\n",
           stat_of(record, "score"), stat_of(record, "S3_score"), stat_of(record, "EC_score"),
           stat_of(record, "ICS_score"), stat_of(record, "node_score"));
  EXPECT_NE(kit.raw_boxes[0].find(expected), std::string::npos) << kit.raw_boxes[0];
  // The seed field was left empty, so this is the seed the window chose; it has to reach both the
  // driver and the report.
  EXPECT_NE(kit.raw_boxes[0].find("\nSeed: " + std::to_string(*seen.seed) + "\n"),
            std::string::npos);
}

TEST_F(DuringRunTest, CancelStopsAtTheNextGenerationWithWholeFilesThenANewRunRunsNormally) {
  fill_valid_form();
  type(ui->num_gens_disp, "50");
  use_gated_driver();
  // Generations 0, 1 and 2 are shown and the run waits inside the last of them.
  gate.allow(2);
  start();
  ASSERT_TRUE(chart_reaches(3));
  // The button must already be inactive when the first lambda line runs, while the run is still
  // held. Opening the gate then lets the run reach its next check for a stop.
  ASSERT_TRUE(cancel_and_end([&] {
    EXPECT_FALSE(ui->cancel_btn->active_r());  // pressed once
    gate.open();
  }));
  tavro_report_turn(ui.get());
  EXPECT_EQ(kit.boxes, std::vector<std::string>{
                           "TAVRO++ was cancelled after generation 2 of 50; the best alignment so "
                           "far was saved.\n" +
                           saved_lines()});
  // Still the three points from before the press: no further generation was started.
  EXPECT_EQ(ui->chart->size(), 3u);
  EXPECT_EQ(title(), "TAVRO++");
  // The stop request is global, so it has to be cleared when the run is collected. Left set, it
  // would end the next run at once, which the last part checks with 5 generations and 6 points.
  EXPECT_FALSE(tv_stop_requested());
  expect_whole_final_files();
  for (Fl_Widget* w : form_inputs()) EXPECT_TRUE(w->active_r());

  // The next run is not stopped by the old request.
  kit = toolkit_double();
  type(ui->num_gens_disp, "5");
  run();
  EXPECT_EQ(kit.boxes, std::vector<std::string>{report_for(prefix())});
  EXPECT_EQ(ui->chart->size(), 6u);
}

TEST_F(DuringRunTest, ClosingDuringARunAsksAndYesCancelsWaitsForTheFilesAndCloses) {
  fill_valid_form();
  type(ui->num_gens_disp, "1000000");  // only the cancel ends it
  use_gated_driver();
  gate.allow(1);
  start();
  ASSERT_TRUE(chart_reaches(2));

  // No first: the question must have no effect on the run or on the window.
  kit.answer_question = [] { return false; };
  ui->window->do_callback();  // what the close button and Escape do
  ASSERT_EQ(kit.questions.size(), 1u);
  EXPECT_NE(kit.questions[0].find("Cancel"), std::string::npos);
  EXPECT_TRUE(ui->running());
  EXPECT_TRUE(ui->window->shown());

  {
    stop_deadline deadline;
    // The gate opens while the question is being answered, because on Yes the close callback
    // itself waits for the run to end. A run still held by then would never finish. The
    // surrounding block limits the deadline to this one close.
    kit.answer_question = [this, &deadline] {
      gate.open();
      deadline.requested();  // Yes: the run is cancelled
      return true;
    };
    ui->window->do_callback();
  }
  EXPECT_EQ(kit.questions.size(), 2u);
  // True as soon as the callback has returned, without further waiting: closing is complete when
  // the files are written and the run is collected.
  EXPECT_FALSE(ui->running());
  EXPECT_FALSE(ui->window->shown());
  expect_whole_final_files();
  tavro_report_turn(ui.get());
  EXPECT_TRUE(kit.boxes.empty());  // it closes instead of reporting
  EXPECT_EQ(tavroerrorp, 0);
  EXPECT_EQ(tavrodonep, 0);
  EXPECT_FALSE(tv_stop_requested());
}

TEST_F(DuringRunTest, ClosingWhenIdleClosesWithoutAsking) {
  ui->window->do_callback();
  EXPECT_TRUE(kit.questions.empty());
  EXPECT_FALSE(ui->window->shown());
}

// The text typed into each extra field and what the driver must be given. In rows with a message
// the expected values are not looked at.
struct extras_case {
  const char* name;
  const char* search;
  const char* polish;
  const char* limit;
  const char* seed;
  double polish_seconds, limit_seconds;
  // Wide enough for both the largest seed, 4294967295, and the -1 that marks a seed taken from the
  // clock.
  long long seed_value;  // -1: the clock's
  run_strategy strategy;
  const char* message;   // nullptr: the run starts
};

TEST_F(DuringRunTest, ExtrasReachTheRunWithTheCommandLinesRanges) {
  const char* only = "Generations only";
  const char* then = "Generations, then polish";
  const char* alone = "Polish only";
  const run_strategy ga = run_strategy::roulette;
  // The seed has to fit 32 unsigned bits: 4294967295 passes and the next number is refused.
  // "1e999" overflows to infinity and is refused like a negative number. A polish time typed for
  // "Generations only" is dropped, since 3 becomes 0, but a negative one is still an error there.
  // The two searches that polish need more than 0 seconds.
  const std::vector<extras_case> cases = {
      {"all set", then, "2.5", "7", "12345", 2.5, 7, 12345, ga, nullptr},
      {"defaults", only, "0", "0", "", 0, 0, -1, ga, nullptr},
      {"empty fields are 0", only, "", "", "  ", 0, 0, -1, ga, nullptr},
      {"largest seed, spaces cut", only, "0", "0", " 4294967295 ", 0, 0, 4294967295ll, ga,
       nullptr},
      {"seed 0", only, "0", "0", "0", 0, 0, 0, ga, nullptr},
      {"generations only leave the polish out", only, "3", "0", "", 0, 0, -1, ga, nullptr},
      {"polish only", alone, "1.5", "0", "5", 1.5, 0, 5, run_strategy::polish, nullptr},
      {"negative polish", only, "-1", "0", "", 0, 0, 0, ga,
       "\"Polish Seconds\" must be a non-negative number"},
      {"polish beyond the float range", alone, "1e999", "0", "", 0, 0, 0, ga,
       "\"Polish Seconds\" must be a non-negative number"},
      {"no polish for a polish", then, "0", "0", "", 0, 0, 0, ga,
       "\"Polish Seconds\" must be a positive number for \"Generations, then polish\""},
      {"empty polish for the polish alone", alone, "", "0", "", 0, 0, 0, ga,
       "\"Polish Seconds\" must be a positive number for \"Polish only\""},
      {"negative time limit", only, "0", "-0.5", "", 0, 0, 0, ga,
       "\"Time Limit Seconds\" must be a non-negative number"},
      {"seed too large", only, "0", "0", "4294967296", 0, 0, 0, ga,
       "\"Seed\" must be empty or an integer from 0 to 4294967295"},
      {"negative seed", only, "0", "0", "-3", 0, 0, 0, ga,
       "\"Seed\" must be empty or an integer from 0 to 4294967295"},
  };
  // Doubles as a flag: it stays empty when the form was refused and the driver never called.
  std::optional<run_options> got;
  tavro_run_driver = [&](const tavroparams*, const run_options& o) {
    got = o;
    run_report r;
    // Passed on so that the seed line of the report can be compared with the option.
    r.seed = o.seed ? *o.seed : 0;
    snprintf(tv_finalstr, sizeof tv_finalstr, "done\n");
    return r;
  };
  fill_valid_form();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit = toolkit_double();
    got.reset();
    // All four inputs are set in each round, because the window is kept from case to case and
    // would otherwise carry over the last values.
    choose(ui->search_choice, c.search);
    type(ui->polish_disp, c.polish);
    type(ui->time_limit_disp, c.limit);
    type(ui->seed_disp, c.seed);
    const auto before = static_cast<long long>(time(nullptr));
    run();
    ASSERT_EQ(kit.boxes.size(), 1u);
    if (c.message) {
      EXPECT_EQ(kit.boxes[0], c.message);
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->polish_seconds, c.polish_seconds);
    EXPECT_EQ(got->time_limit_seconds, c.limit_seconds);
    EXPECT_EQ(got->strategy, c.strategy);
    ASSERT_TRUE(got->seed);
    if (c.seed_value >= 0) {
      EXPECT_EQ(*got->seed, static_cast<unsigned long long>(c.seed_value));
    } else {
      // The clock's seed is in whole seconds, so it lies between the time read before the press
      // and the time now, both ends included.
      EXPECT_GE(static_cast<long long>(*got->seed), before);
      EXPECT_LE(static_cast<long long>(*got->seed), static_cast<long long>(time(nullptr)));
    }
    EXPECT_EQ(kit.boxes[0], "done\n");
    EXPECT_NE(kit.raw_boxes[0].find("\nSeed: " + std::to_string(*got->seed) + "\n"),
              std::string::npos);
    // The report names the search that ran.
    const std::string search = std::string("\nSearch: ") + c.search;
    // After the name comes either the seconds of the polish in brackets or the end of the line.
    // The typed but unused 3 seconds must therefore not show up in the report.
    EXPECT_NE(kit.raw_boxes[0].find(search + (c.polish_seconds > 0 ? " (" : "\n")),
              std::string::npos)
        << kit.raw_boxes[0];
  }
  // The form's tests come first.
  kit = toolkit_double();
  // Two errors at once: the extras are tested after the form, so the population is the one
  // reported.
  type(ui->polish_disp, "-1");
  type(ui->pop_size_disp, "0");
  run();
  EXPECT_EQ(kit.boxes, std::vector<std::string>{"\"Population Size\" must be a positive integer"});
}

TEST_F(DuringRunTest, SameSeedGivesTheSameRunAndAPolishShowsOnTheBar) {
  fill_valid_form();
  type(ui->num_gens_disp, "6");
  type(ui->seed_disp, "7");
  std::string first;
  // The first round sets the reference, and comparing it with itself is harmless; the second must
  // repeat it. The form asks for two threads, so the result may not depend on how they are
  // scheduled.
  for (int round = 0; round < 2; ++round) {
    kit = toolkit_double();
    run();
    ASSERT_EQ(kit.raw_boxes.size(), 1u);
    EXPECT_NE(kit.raw_boxes[0].find("\nSeed: 7\n"), std::string::npos);
    const std::string alignment = read_file(prefix() + "_final_alignment.txt");
    if (round == 0) first = alignment;
    EXPECT_EQ(alignment, first);
  }
  // A real polish reports its progress through the driver to the bar, which
  // keeps its last state when the run ends.
  kit = toolkit_double();
  choose(ui->search_choice, "Generations, then polish");
  type(ui->polish_disp, "1");
  run();
  ASSERT_EQ(kit.boxes, std::vector<std::string>{report_for(prefix())});
  // The label is read after the report, which works because the end of a run does not reset it.
  EXPECT_EQ(std::string(ui->progress_bar->label()).rfind("Polish: ", 0), 0u)
      << ui->progress_bar->label();
}

TEST_F(DuringRunTest, GoFilesAddTheFinalAlignmentsAgreementToTheReport) {
  const std::string go = std::string(TAVRO_SOURCE_DIR) + "/tests/fixtures/go/";
  fill_valid_form();
  // These replace the letters of the small networks, because the annotations have to name nodes
  // that occur in both files.
  type(ui->load_graph1_disp, (go + "net1.txt").c_str());
  type(ui->load_graph2_disp, (go + "net2.txt").c_str());
  type(ui->seed_disp, "5");
  // One file without the other is refused before the run.
  type(ui->go_annotations_disp, (go + "two-species.gaf").c_str());
  // The ontology field is still empty, so the press is refused with a message and no alignment is
  // computed.
  run();
  ASSERT_EQ(kit.boxes.size(), 1u);
  EXPECT_EQ(kit.boxes[0], "\"GO Ontology\" must name a file when \"GO Annotations\" does");
  kit = toolkit_double();
  type(ui->go_ontology_disp, (go + "mini.obo").c_str());
  run();
  ASSERT_EQ(kit.raw_boxes.size(), 1u);
  const std::string& report = kit.raw_boxes[0];
  // The later searches start from this position, so the phrases have to come after "GO:" and not
  // just anywhere in the report.
  const size_t line = report.find("\nGO: ");
  ASSERT_NE(line, std::string::npos) << report;
  EXPECT_NE(report.find(" pairs annotated; sharing a term ", line), std::string::npos) << report;
  EXPECT_NE(report.find("; Resnik ", line), std::string::npos) << report;
  // A damaged ontology leaves the run whole and says so in the report.
  kit = toolkit_double();
  type(ui->go_ontology_disp, (go + "net1.txt").c_str());
  run();
  ASSERT_EQ(kit.raw_boxes.size(), 1u);
  EXPECT_NE(kit.raw_boxes[0].find("\nGO: not measured: Error in GO ontology file (line = 1)"),
            std::string::npos)
      << kit.raw_boxes[0];
  EXPECT_GT(read_file(prefix() + "_final_alignment.txt").size(), 0u);
}

TEST_F(DuringRunTest, PolishProgressFillsTheBarWithItsElapsedOfItsBudget) {
  fill_valid_form();
  // A gate of this test's own, closed from the start, so pass(0) holds the driver until open() is
  // called.
  generation_gate polish_gate;
  tavro_run_driver = [&](const tavroparams*, const run_options& o) {
    generation_progress g;
    g.generations = 3;
    for (g.generation = 0; g.generation <= 3; ++g.generation) o.progress_detail(g);
    // 1 second of 4 with a best fitness of 0.75: the bar must show 1 / 4 = 0.25, whatever the
    // generations reported before had filled.
    o.polish_progress(1.0, 4.0, 0.75);
    polish_gate.pass(0);
    return run_report();
  };
  choose(ui->search_choice, "Generations, then polish");
  type(ui->polish_disp, "4");
  start();
  EXPECT_TRUE(wait_until([&] { return ui->progress_bar->value() == 0.25f; }));
  EXPECT_STREQ(ui->progress_bar->label(), "Polish: 1 s of 4 s");
  EXPECT_NE(std::string(ui->progress_scores->label()).find("0.750000"), std::string::npos);
  // The two searches give the same position when the first "Remaining" is followed by 3 s, that is
  // 4 - 1. They also agree when the line shows no remaining time at all.
  EXPECT_EQ(std::string(ui->progress_times->label()).find("Remaining 3 s"),
            std::string(ui->progress_times->label()).find("Remaining"));
  polish_gate.open();
  ASSERT_TRUE(run_ends());
}

TEST_F(DuringRunTest, TimeLimitFillsTheBarWithTheElapsedShare) {
  fill_valid_form();
  generation_gate held;
  tavro_run_driver = [&](const tavroparams*, const run_options& o) {
    generation_progress g;
    g.generations = 3;
    o.progress_detail(g);
    // Holds the driver after a single report, so the bar can rise only through the passing of
    // time.
    held.pass(0);
    return run_report();
  };
  // A limit so short that its share passes the generations' at once.
  type(ui->time_limit_disp, "0.001");
  start();
  // The generations have done 0 of 3, while the elapsed share of a millisecond is far past 1. The
  // bar takes the larger of the two and is cut at full. The label still names the generation.
  EXPECT_TRUE(wait_until([&] { return ui->progress_bar->value() == 1.0f; }));
  EXPECT_EQ(std::string(ui->progress_bar->label()).rfind("Generation 0 of 3, ", 0), 0u)
      << ui->progress_bar->label();
  held.open();
  ASSERT_TRUE(run_ends());
}

// ---------------------------------------------------------------- Search

// A user who fills in only what is required and presses Run gets the polish
// alone for the seconds the field shows, from the form's population.
TEST_F(RunTest, DefaultSearchIsThePolishAloneForTheFieldsSeconds) {
  std::optional<run_options> got;
  std::optional<tavroparams> form;
  tavro_run_driver = [&](const tavroparams* p, const run_options& o) {
    got = o;
    // The record is copied while the driver runs and looked at afterwards.
    form = *p;
    return run_report();
  };
  type(ui->load_graph1_disp, f.net1.c_str());
  type(ui->load_graph2_disp, f.net2.c_str());
  type(ui->output_dir_disp, f.out.c_str());
  run();
  ASSERT_TRUE(got);
  // Nothing was chosen in the menu and no prefix was typed, so this fixes what a bare press of Run
  // does. The seconds are compared with the field instead of a number, so another default does not
  // break the test.
  EXPECT_EQ(got->strategy, run_strategy::polish);
  EXPECT_EQ(got->polish_seconds, atof(ui->polish_disp->value()));
  EXPECT_GT(got->polish_seconds, 0);
  // Zero iterations leave the time as the bound of the polish.
  EXPECT_EQ(got->polish_iterations, 0);
  EXPECT_EQ(form->pop_size, 15000);
  ASSERT_EQ(kit.raw_boxes.size(), 1u);
  EXPECT_NE(kit.raw_boxes[0].find(std::string("Search: Polish only (") +
                                  ui->polish_disp->value() + " s)\n"),
            std::string::npos)
      << kit.raw_boxes[0];
}

// Two organisms' downloads: the report says what each reader kept and left
// out (the organism the default kept), a part a line, before the scores.
TEST_F(RunTest, CompletionReportSaysHowEachDownloadWasRead) {
  const std::string downloads = std::string(TAVRO_SOURCE_DIR) + "/tests/fixtures/downloads/";
  fill_valid_form();
  type(ui->load_graph1_disp, (downloads + "rat-made-up.tab3.txt").c_str());
  type(ui->load_graph2_disp, (downloads + "worm-made-up.tab3.txt").c_str());
  run();
  ASSERT_EQ(kit.boxes.size(), 1u);
  // The counts belong together: 74 rows less 1 dropped are 73, and 50 interactors less 1 are 49;
  // for the second network 92 less 2 are 90, and 62 less 2 are 60. The comparison is exact, so the
  // singular and plural forms and the indentation are fixed too.
  EXPECT_EQ(kit.boxes[0],
            report_for(prefix()) +
                "Network 1: BioGRID TAB 3.0, Entrez Gene ids: 74 rows, 73 kept\n"
                "    dropped 1 of other organisms than 10116\n"
                "    kept organism 10116, 49 of 50 interactors\n"
                "    left out 1 interactor of 1 other taxon (9606: 1)\n"
                "Network 2: BioGRID TAB 3.0, Entrez Gene ids: 92 rows, 90 kept\n"
                "    dropped 2 of other organisms than 6239\n"
                "    kept organism 6239, 60 of 62 interactors\n"
                "    left out 2 interactors of 2 other taxa (9606: 1, 10116: 1)\n");
}

// tests/golden/s3_1thread was recorded from the command line before the
// window had a Search: the same form and seed must give those very bytes.
TEST_F(RunTest, GenerationsOnlyGivesTheBytesRecordedForTheSameRun) {
  const std::string examples = std::string(TAVRO_SOURCE_DIR) + "/examples/";
  const std::string golden = std::string(TAVRO_SOURCE_DIR) + "/tests/golden/s3_1thread";
  // A folder used for nothing else, because its whole listing is compared with the recorded one.
  temp_dir out;
  type(ui->load_graph1_disp, (examples + "network1.el").c_str());
  type(ui->load_graph2_disp, (examples + "network2.el").c_str());
  type(ui->output_dir_disp, out.path.c_str());
  type(ui->output_prefix_disp, "run");
  type(ui->pop_size_disp, "300");
  type(ui->num_gens_disp, "300");
  // The recording was made with one thread and seed 7; these settings and the ones around them
  // must stay as they are for the bytes to match.
  type(ui->n_threads_disp, "1");
  type(ui->freq_output_disp, "3");
  type(ui->seed_disp, "7");
  choose(ui->search_choice, "Generations only");
  // The console output of the run is taken out of the test's log and dropped; only the files
  // matter here.
  testing::internal::CaptureStdout();
  run();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(kit.boxes, std::vector<std::string>{report_for(out.path + "/run")});
  EXPECT_NE(kit.raw_boxes[0].find("\nSearch: Generations only\n"), std::string::npos);
  // File name to contents. Comparing the two maps finds a missing or an extra file as well as a
  // changed byte.
  std::map<std::string, std::string> want, got;
  for (const auto& e : std::filesystem::directory_iterator(golden))
    want[e.path().filename().string()] = read_file(e.path().string());
  for (const auto& e : std::filesystem::directory_iterator(out.path))
    got[e.path().filename().string()] = read_file(e.path().string());
  // The records for other tools (times, version) are compared with align's
  // below.
  EXPECT_EQ(got.erase("run_run.json") + got.erase("run_nodes.tsv"), 2u);
  // An empty folder of recordings would make the comparison meaningless.
  ASSERT_FALSE(want.empty());
  // Written as a plain truth value, so a failure names the folder instead of printing every file
  // in full.
  EXPECT_TRUE(got == want) << "the window's files differ from " << golden;
}

// The text of a JSON record from the line starting `from` to the next line
// starting `to` (the blocks that describe the run, not the times).
std::string record_part(const std::string& json, const std::string& from, const std::string& to) {
  // The newline ties the text to the start of a line, so callers pass the indentation as well, as
  // in "  \"seed\"". The line starting `from` is included and the one starting `to` is not.
  const size_t begin = json.find("\n" + from);
  const size_t end = json.find("\n" + to, begin == std::string::npos ? 0 : begin);
  // A missing line gives a text that says so, which then turns up in the failure message.
  if (begin == std::string::npos || end == std::string::npos) return "(no " + from + ")";
  return json.substr(begin, end - begin);
}

// The window's run writes the node table and the run record that align
// writes for the same run.
TEST_F(RunTest, RunWritesTheNodeTableAndRunRecordThatAlignWrites) {
  const std::string examples = std::string(TAVRO_SOURCE_DIR) + "/examples/";
  // Two folders, so the window and the command line can use the same prefix without overwriting
  // each other.
  temp_dir window_out, cli_out;
  type(ui->load_graph1_disp, (examples + "network1.el").c_str());
  type(ui->load_graph2_disp, (examples + "network2.el").c_str());
  type(ui->output_dir_disp, window_out.path.c_str());
  type(ui->output_prefix_disp, "run");
  type(ui->pop_size_disp, "40");
  type(ui->num_gens_disp, "20");
  type(ui->n_threads_disp, "1");
  type(ui->seed_disp, "11");
  choose(ui->search_choice, "Generations only");
  testing::internal::CaptureStdout();
  run();
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_EQ(kit.boxes, std::vector<std::string>{report_for(window_out.path + "/run")});
  EXPECT_NE(console.find("Run record saved to " + window_out.path + "/run_run.json\n"),
            std::string::npos)
      << console;
  std::string out, err;
  // The options repeat the form one by one: 40 members, 20 generations, 1 thread and seed 11. A
  // setting changed on one side has to be changed on the other.
  ASSERT_EQ(run_command(std::string(TAVRO_CLI_PATH) + " align --net1 " + examples +
                            "network1.el --net2 " + examples + "network2.el --out-dir " +
                            cli_out.path + " --prefix run --pop-size 40 --generations 20 " +
                            "--threads 1 --seed 11 --quiet",
                        &out, &err),
            0)
      << err;
  const std::string nodes = read_file(window_out.path + "/run_nodes.tsv");
  EXPECT_EQ(nodes.rfind("key\tnode\timage\t", 0), 0u) << nodes;
  // The table has no times or paths that would differ, so it is compared whole, whereas the record
  // is compared in parts.
  EXPECT_EQ(nodes, read_file(cli_out.path + "/run_nodes.tsv"));
  const std::string mine = read_file(window_out.path + "/run_run.json");
  const std::string theirs = read_file(cli_out.path + "/run_run.json");
  EXPECT_NE(mine.find("\"command\": \"align\""), std::string::npos) << mine;
  EXPECT_NE(mine.find("\"search\": \"Generations only\""), std::string::npos) << mine;
  // Three stretches of the record: from the seed up to the parameters, the inputs up to the time
  // taken, and the results up to the list of outputs. What lies between them is left out, such as
  // the time, which differs with each run, and the outputs, which name different folders.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"  \"seed\"", "  \"parameters\""},
           {"  \"inputs\"", "  \"wall_seconds\""},
           {"  \"results\"", "  \"outputs\""}})
    EXPECT_EQ(record_part(mine, from, to), record_part(theirs, from, to)) << from;
}

// Which of the two phases a search has to run; the test compares each flag with what the driver,
// the console and the chart show.
struct search_case {
  const char* label;
  bool generations, polish;
};

// The real driver under each Search: what it ran is seen from its
// callbacks, its console and the report.
TEST_F(DuringRunTest, EachSearchRunsItsGenerationsAndItsPolish) {
  const std::string examples = std::string(TAVRO_SOURCE_DIR) + "/examples/";
  const std::vector<search_case> cases = {
      {"Generations only", true, false},
      {"Generations, then polish", true, true},
      {"Polish only", false, true},
  };
  fill_valid_form();
  type(ui->load_graph1_disp, (examples + "network1.el").c_str());
  type(ui->load_graph2_disp, (examples + "network2.el").c_str());
  type(ui->pop_size_disp, "20");
  type(ui->num_gens_disp, "5");
  type(ui->polish_disp, "0.3");
  type(ui->seed_disp, "3");
  for (const search_case& c : cases) {
    SCOPED_TRACE(c.label);
    kit = toolkit_double();
    // Collected by the callbacks on behalf of this case and read after run() has returned, when
    // the driver is done.
    std::vector<int> generations;
    double first_best = NAN;
    int polish_reports = 0;
    tavro_run_driver = [&](const tavroparams* p, const run_options& o) {
      run_options watched = o;
      // The window's callback is kept and called first, so bar and chart still work while the test
      // listens in.
      watched.progress_detail = [&, shown = o.progress_detail](const generation_progress& g) {
        shown(g);
        generations.push_back(g.generation);
        if (g.generation == 0) first_best = g.best_fitness;
      };
      watched.polish_progress = [&, shown = o.polish_progress](double e, double b, double fit) {
        shown(e, b, fit);
        ++polish_reports;
      };
      return tavroparams_run(p, watched);
    };
    choose(ui->search_choice, c.label);
    testing::internal::CaptureStdout();
    run();
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(kit.boxes, std::vector<std::string>{report_for(prefix())});
    // A search without generations still reports generation 0, its first population, so the list
    // is never empty and `first_best` is set in each case.
    const std::vector<int> expected =
        c.generations ? std::vector<int>{0, 1, 2, 3, 4, 5} : std::vector<int>{0};
    EXPECT_EQ(generations, expected);
    EXPECT_EQ(polish_reports > 0, c.polish);
    EXPECT_EQ(console.find("Polish: fitness ") != std::string::npos, c.polish) << console;
    EXPECT_NE(kit.raw_boxes[0].find(std::string("\nSearch: ") + c.label +
                                    (c.polish ? " (0.3 s)\n" : "\n")),
              std::string::npos)
        << kit.raw_boxes[0];
    // The elite keep the best random start; a polish goes well beyond it
    // (the record has six decimals).
    const double final_fitness = stat_of(read_file(prefix() + "_final_stats.txt"), "score");
    // The saved score is rounded to six decimals and may lie a little below the exact fitness it
    // is compared with.
    EXPECT_GE(final_fitness, first_best - 1e-6);
    if (c.polish) {
      EXPECT_GT(final_fitness, first_best + 0.05);
    }
    // The chart goes on past the generations with the polish's climb, up
    // to the final fitness.
    const auto& climb = ui->chart->polish();
    // One point for each polish report, kept apart from the generations, so size() below counts
    // the generations alone: 6 points or 1.
    EXPECT_EQ(climb.size(), static_cast<size_t>(polish_reports));
    EXPECT_EQ(ui->chart->size(), expected.size());
    if (c.polish && !climb.empty()) {
      EXPECT_NEAR(climb.back().second, final_fitness, 1e-5);
      EXPECT_GT(climb.back().second, ui->chart->best().back());
      // The first member is the time, which must not run backwards; repeated times are allowed.
      for (size_t k = 1; k < climb.size(); ++k) EXPECT_GE(climb[k].first, climb[k - 1].first);
    }
  }
}

// Cancel ends the polish alone within the deadline of every stop, and the
// report says it was the polish that was cancelled.
TEST_F(DuringRunTest, CancelDuringThePolishAloneSavesTheBestSoFarAndSaysSo) {
  fill_valid_form();
  choose(ui->search_choice, "Polish only");
  type(ui->polish_disp, "60");
  // No gate here: the real polish has a minute to go, so the run is still busy when Cancel is
  // pressed.
  start();
  // No generations to show: the bar counts the polish from the start.
  EXPECT_STREQ(ui->progress_bar->label(), "Polish: 0 s of 1 min 00 s");
  // Waits for the first result of the polish. A cancel that came while the first population was
  // still being built would not test the stop of the polish.
  ASSERT_TRUE(wait_until(
      [&] { return std::string(ui->progress_scores->label()).rfind("Polish: best fitness", 0) == 0; }));
  EXPECT_NE(std::string(ui->progress_scores->label()).find("(first population: best "),
            std::string::npos)
      << ui->progress_scores->label();
  ASSERT_TRUE(cancel_and_end());
  tavro_report_turn(ui.get());
  EXPECT_EQ(kit.boxes, std::vector<std::string>{
                           "TAVRO++ was cancelled during the polish; the best alignment so far "
                           "was saved.\n" +
                           saved_lines()});
  // The report gives the seconds that were asked for, not the shorter time the polish had.
  ASSERT_EQ(kit.raw_boxes.size(), 1u);
  EXPECT_NE(kit.raw_boxes[0].find("\nSearch: Polish only (60 s)\n"), std::string::npos);
  expect_whole_final_files();
  EXPECT_FALSE(tv_stop_requested());
}

// ---------------------------------------------------------------- Help

TEST_F(WindowTest, HelpShowsTheManualThatNamesEveryFieldOfTheWindow) {
  const std::string path = tavro_manual_path();
  ASSERT_FALSE(path.empty());
  const std::string manual = read_file(path);
  // Every label in the layout table has to occur word for word in the manual, so renaming a field
  // means editing the manual too.
  for (const layout_row& row : layout_table())
    if (row.label) {
      EXPECT_NE(manual.find(row.label), std::string::npos) << row.label;
    }
  for (const char* output : {"_final_stats.txt", "_final_alignment.txt", "_final_visualize.sif",
                             "_stats.txt"})
    EXPECT_NE(manual.find(output), std::string::npos) << output;

  // F1 anywhere in the window, as the toolkit delivers a key no widget took.
  Fl::e_keysym = FL_F + 1;
  // No modifier key and no typed text go with the F1 key. The event fields are global and may
  // still hold values of an earlier event.
  Fl::e_state = 0;
  Fl::e_length = 0;
  Fl::handle(FL_SHORTCUT, ui->window);
  ASSERT_NE(ui->help_window, nullptr);
  EXPECT_TRUE(ui->help_window->shown());
  // The viewer has to be the first child of the help window; the cast gives null for anything
  // else.
  auto* view = dynamic_cast<Fl_Help_View*>(ui->help_window->child(0));
  ASSERT_NE(view, nullptr);
  // value() may be null, and a std::string cannot be built from that.
  const std::string shown = view->value() ? view->value() : "";
  EXPECT_NE(shown.find("<h1>"), std::string::npos);
  EXPECT_NE(shown.find("Frequency of Output"), std::string::npos);

  // The button too; closing the main window closes the Help with it, so
  // that the program ends.
  ui->help_window->hide();
  click(ui->help_btn);
  // The window hidden above is shown again by the button, so closing Help does not make it
  // unusable.
  EXPECT_TRUE(ui->help_window->shown());
  ui->window->do_callback();
  // A help window left open would keep the toolkit's loop going after the main window has closed,
  // since it runs while any window is shown.
  EXPECT_FALSE(ui->help_window->shown());
  EXPECT_FALSE(ui->window->shown());
}

}  // namespace
