// The main window, its form and the Run action.
#include "tavroui.h"

#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tavrouimain.h"
#include "utils.h"

std::function<void(const char*)> tavro_message_box = [](const char* text) {
  fl_message("%s", text);
};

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

std::function<void(const tavroparams*)> tavro_run_driver = [](const tavroparams* params) {
  tavroparams_run(params);
};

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

TavroUI* ui_of(Fl_Widget* w) { return static_cast<TavroUI*>(w->top_window()->user_data()); }

std::string trimmed(const char* text) {
  std::string copy(text ? text : "");
  return std::string(trimwhitespace(&copy[0]));
}

// atoi, except that a number beyond the int range stops at the nearest end
// instead of wrapping to an arbitrary value.
int int_of(const char* text) {
  const long value = strtol(text ? text : "", nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// atof stored as a 32-bit float; beyond the float range it becomes infinite
// (converting such a double directly would be undefined).
float float_of(const char* text) {
  const double value = atof(text ? text : "");
  if (value > FLT_MAX) return INFINITY;
  if (value < -FLT_MAX) return -INFINITY;
  return static_cast<float>(value);
}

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

template <typename Button>
Button* radio(int x, int y, int w, int h, const char* label, int on, Fl_Callback* cb) {
  Button* b = new Button(x, y, w, h, label);
  b->type(FL_RADIO_BUTTON);
  b->value(on);
  b->callback(cb);
  return b;
}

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

TavroUI::TavroUI() {
  window = new Fl_Double_Window(644, 613, "TAVRO++");
  window->user_data(this);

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
  params.edge_measure = 2;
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
  int processors = numprocs();
  if (processors < 1) processors = 1;
  char threads_text[32];
  snprintf(threads_text, sizeof threads_text, "%d", processors);
  n_threads_disp->value(threads_text);
  params.n_threads = processors;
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
  window->end();
  window->resizable(window);
  window->size_range(560, 530, 0, 0);
}

#undef CB

TavroUI::~TavroUI() { delete window; }

void TavroUI::show(int argc, char** argv) { window->show(argc, argv); }

// ---------------------------------------------------------------- choosers

void TavroUI::cb_load_graph1_btn(Fl_Button* b, void*) {
  TavroUI* ui = ui_of(b);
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
  ui->requested_threads = ui->params.n_threads;
}

void TavroUI::cb_freq_output_disp(Fl_Int_Input* f, void*) {
  ui_of(f)->params.freq_output = int_of(f->value());
}

// ---------------------------------------------------------------- radio sets

void TavroUI::cb_edge_s3(Fl_Light_Button* b, void*) { ui_of(b)->params.edge_measure = 2; }
void TavroUI::cb_edge_ec(Fl_Light_Button* b, void*) { ui_of(b)->params.edge_measure = 0; }
void TavroUI::cb_edge_ics(Fl_Light_Button* b, void*) { ui_of(b)->params.edge_measure = 1; }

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
  ui->params.node_measure = 1;
}

void TavroUI::cb_node_m_disp(Fl_Input* f, void*) {
  TavroUI* ui = ui_of(f);
  ui->node_m->setonly();
  ui->params.node_measure = 1;
  ui->params.node_path = trimmed(f->value());
}

void TavroUI::cb_init_pop_none(Fl_Light_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  ui->init_pop_file_disp->value("");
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

// ---------------------------------------------------------------- Run

void TavroUI::run_sim_btn_cb(Fl_Button* b, void*) {
  TavroUI* ui = ui_of(b);
  ui->run_abandoned = false;
  ui->abandoned_message.clear();
  ui->params.n_threads = ui->requested_threads;
  if (!tavroparams_validate(&ui->params, [](const char* warning) { tavro_message_box(warning); }))
    return;
  ui->window->label("TAVRO++ is running");
  // The driver runs on this thread and no event is handled until it returns:
  // send the new title to the display now so that it shows during the run.
  Fl::flush();
  try {
    tavro_run_driver(&ui->params);
    tavrodonep = 1;
  } catch (const tv_quit_exception& e) {
    // With the flags up the loop reports tv_errstr. Otherwise the run ended
    // without a message (an output file could not be created): remember the
    // console line so that the loop restores the window and shows it.
    if (!tavrodonep) {
      ui->run_abandoned = true;
      ui->abandoned_message = e.console_message;
    }
  } catch (const std::bad_alloc&) {
    tv_error("Error allocating the run. Not enough memory?");
  } catch (const std::exception& e) {
    // Nothing else should escape the driver; if it does, report it rather
    // than let it end the program through the toolkit.
    tv_error("The run failed: %s", e.what());
  }
}
