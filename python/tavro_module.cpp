// tavro._core: the core library for Python. The package tavro (python/tavro)
// wraps it with the conversions from NetworkX, igraph and pandas; this file
// holds only what must touch the core: networks, runs and scores.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "carrier.h"
#include "evaluation.h"
#include "gene_ontology.h"
#include "genetic.h"
#include "graph.h"
#include "measure.h"
#include "multi_align.h"
#include "multi_run.h"
#include "multi_start.h"
#include "multilevel.h"
#include "polish.h"
#include "run_record.h"
#include "tavro_version.h"
#include "tavrouimain.h"
#include "utils.h"

namespace py = pybind11;

namespace {

// The text the command line prints for an abandoned run.
std::string quit_text(const tv_quit_exception& e) {
  // The text is picked from the most complete to the least: a ready console message goes out as it
  // is, otherwise the message, with the detail in brackets when there is one. A message "cannot
  // read" with the detail "a.txt" gives "cannot read (a.txt)". A detail without a message is
  // dropped, since the fixed sentence on the next line is returned first.
  if (!e.console_message.empty()) return e.console_message;
  if (e.message.empty()) return "The run was abandoned.";
  return e.console_detail.empty() ? e.message : e.message + " (" + e.console_detail + ")";
}

// Raised for whatever the core refuses; set up in the module's init.
PyObject* core_error = nullptr;

// Runs `body` with the core's error channel answered as a Python exception.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  // The catch sets a Python error, so the GIL must be held by the time the exception gets here. A
  // body that releases the GIL must do so in a scope of its own: unwinding that scope takes the
  // GIL back before this handler runs. Only tv_quit_exception is translated; other exceptions pass
  // through to pybind11 unchanged.
  try {
    // Two Python threads may fail at once: each call's errors are its own.
    tv_run_errors errors;
    // Returned directly, which also holds for a body that returns void, as write_alignment's does.
    return body();
  } catch (const tv_quit_exception& e) {
    // PyErr_SetString copies the text, so the temporary string may end with this statement. The
    // error_already_set built next takes the pending Python error over and carries it through the
    // C++ frames to pybind11.
    PyErr_SetString(core_error, quit_text(e).c_str());
    throw py::error_already_set();
  }
}

// A graph together with its origin. Python objects, results and running searches share it through
// network_ptr, so a graph lives as long as the last of them, even after Python has dropped its own
// Network.
struct network {
  // Made by wrap with graph_delete as its deleter; a plain reset without that deleter would free
  // the graph the wrong way.
  std::shared_ptr<graph> g;
  // Besides being shown to Python, this decides whether the network is listed among a run record's
  // inputs: an empty source is left out there.
  std::string source;  // the file it was read from, or "" for one made in memory
};
using network_ptr = std::shared_ptr<network>;

// Takes ownership of `g`: the caller must not delete it afterwards or wrap it a second time.
network_ptr wrap(graph* g, std::string source) {
  auto n = std::make_shared<network>();
  n->g.reset(g, graph_delete);
  n->source = std::move(source);
  return n;
}

// The latest progress of a run, written by the run's threads and taken by
// the waiting Python thread.
struct progress_box {
  // Guards every field below. The run's threads hold it without the GIL and never ask for the GIL
  // while they do, so take() may wait for it with the GIL held and no deadlock follows.
  std::mutex m;
  // True from a put until the next take. It keeps the callback from being called again with
  // figures it has already seen.
  bool fresh = false;
  std::string phase;
  int generation = 0, generations = 0;
  // An s3 of -1 stands for "not known": searches that report no S3 pass it, and take() leaves the
  // figure out for their phases.
  double fitness = 0, s3 = -1, elapsed = 0, fraction = 0;
  // Each put overwrites the one before, so nothing queues up: if a run reports ten times between
  // two wakings of the waiting thread, the callback sees only the tenth. A slow callback therefore
  // delays no search and costs no memory.
  void put(const std::string& what, int g, int n, double best, double s3_now, double seconds,
           double done) {
    std::lock_guard<std::mutex> lock(m);
    fresh = true;
    phase = what;
    generation = g;
    generations = n;
    fitness = best;
    s3 = s3_now;
    elapsed = seconds;
    // Clamped to 0..1, because a run may overshoot its budget: 61 s of a 60 s limit would
    // otherwise be reported as 1.017.
    fraction = std::min(1.0, std::max(0.0, done));
  }
  // The fresh progress as a dict, or None.
  py::object take() {
    // Held while the dict is built, so its figures all come from the same put.
    std::lock_guard<std::mutex> lock(m);
    if (!fresh) return py::none();
    fresh = false;
    py::dict d;
    d["phase"] = phase;
    // The phase name decides the keys. Only the genetic algorithm's reports, put under exactly
    // this name in align, have generation numbers and an S3; a callback must not expect these keys
    // in the other phases. Renaming the phase in one place alone would silently drop them.
    if (phase == "generations") {
      d["generation"] = generation;
      d["generations"] = generations;
      d["S3"] = s3;
    }
    d["fitness"] = fitness;
    d["elapsed"] = elapsed;
    d["fraction"] = fraction;
    // The move turns the dict into the declared py::object without an extra change of its
    // reference count.
    return std::move(d);
  }
};

// A search's progress callback: its figures into `box` under `phase`.
std::function<void(double, double, double)> search_progress(progress_box& box,
                                                            const char* phase) {
  // Captures `box` by reference and `phase` as a bare pointer: the box must outlive the search,
  // and the phase must be a string literal, as it is at each call here. A search without a time
  // budget, bounded by iterations alone, reports a fraction of 0 throughout, as there is no time
  // to measure it against; 15 s of a 60 s budget gives 0.25.
  return [&box, phase](double elapsed, double budget, double best) {
    box.put(phase, 0, 0, best, -1, elapsed, budget > 0 ? elapsed / budget : 0);
  };
}

// Runs `work` on a thread of its own while the calling Python thread waits
// without the GIL, waking every 50 ms to take signals (only the main thread
// sees them) and to hand progress to `callback`. A KeyboardInterrupt, or an
// exception from the callback, asks the run to stop (it then ends as at the
// end of its budget, keeping its best) and is returned, not raised: the
// caller attaches the best alignment to it. A failure of the run itself is
// raised once the thread has ended.
py::object run_waiting(const std::function<void()>& work, const py::object& callback,
                       progress_box* box) {
  // The locals from here to join_at_exit are shared with the run's thread by reference, and their
  // order matters: locals are destroyed in reverse, so join_at_exit, declared after them and after
  // the thread, joins first, while the mutex and the condition variable still exist.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Written by the run's thread before it ends and read only after the join, so it needs no lock
  // of its own.
  std::exception_ptr failure;
  // Must come before the thread starts. A stop can be left over from an earlier run, for instance
  // when its callback raised at the very last report, after the work had ended; without this the
  // new run would stop at once.
  tv_clear_stop();
  std::thread runner([&] {
    try {
      // The work does not go through guarded, so the run's thread opens its own error scope here.
      tv_run_errors errors;
      tv_console_silence silence;
      work();
    } catch (...) {
      // An exception that left the thread function would end the process, so each one is kept and
      // carried over to the waiting thread.
      failure = std::current_exception();
    }
    // Reached on success and on failure alike, since the catch above swallows the exception;
    // otherwise the waiting loop would never end.
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  // Whatever leaves this function early (an error of Python's own) stops
  // the run and waits for it: its thread uses this frame.
  struct joiner {
    std::thread& thread;
    ~joiner() {
      // On the normal path the thread has been joined already, and nothing is done here: in
      // particular no stop is requested after a run that ended by itself.
      if (!thread.joinable()) return;
      tv_request_stop(0);
      try {
        // Released during the join, so that other Python threads go on while the run winds down.
        py::gil_scoped_release release;
        thread.join();
      } catch (...) {
        // Nothing is left to do: the thread's own destructor ends the process.
      }
    }
  } join_at_exit{runner};
  // None as long as nothing has interrupted the run; afterwards the exception object. The first
  // interruption wins: once it is set, neither signals nor progress are taken any more.
  py::object stopped_by = py::none();
  auto deliver = [&] {
    // This test comes before take(), so `box` is not touched without a callback. After a callback
    // has raised it is not called again, however long the run takes to stop.
    if (callback.is_none() || !stopped_by.is_none()) return;
    py::object now = box->take();
    if (now.is_none()) return;
    try {
      // Called on the Python thread with the GIL held and without the box's lock, so a slow
      // callback does not block a put.
      callback(now);
    } catch (py::error_already_set& e) {
      // Only the exception object is kept; the loop goes on until the run has ended, because the
      // result is filled in by the run itself.
      stopped_by = e.value();
      tv_request_stop(0);
    }
  };
  for (;;) {
    // Copied out under the lock, so the decision to leave is made before progress is delivered.
    // The order of wait, deliver, break means that whatever the run put before it ended still
    // reaches the callback in the last pass, such as the closing report with fraction 1.
    bool finished = false;
    {
      // Declared before the lock, so at the end of the block the mutex is unlocked first and the
      // GIL taken back afterwards. In the other order this thread would wait for the GIL while
      // holding the mutex the run's thread needs to report its end.
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(m);
      // The predicate covers a run that ends before the wait begins, as well as spurious wakings.
      // At the end of a run the notification ends the wait at once, so a short run does not have
      // to sit out the 50 ms.
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
      finished = done;
    }
    // PyErr_CheckSignals runs Python's signal handlers and returns nonzero when one raised, by
    // default KeyboardInterrupt for Ctrl-C. After the first interruption it is no longer called
    // here, so a second Ctrl-C waits until this function has returned to Python.
    if (stopped_by.is_none() && PyErr_CheckSignals() != 0) {
      // Its constructor takes the pending error out of the interpreter; if it stayed set, the next
      // Python calls in this loop would run with an error pending.
      py::error_already_set e;
      stopped_by = e.value();
      tv_request_stop(SIGINT);
    }
    deliver();
    if (finished) break;
  }
  {
    py::gil_scoped_release release;
    runner.join();
  }
  // Raised with the GIL held, through guarded, so that a refusal by the core becomes
  // tavro._core.Error here too. A failure outranks an interruption: if the run was interrupted and
  // then failed, the failure is raised and the interruption is not returned.
  if (failure) guarded([&] { std::rethrow_exception(failure); });
  return stopped_by;
}

// What a run or a score hands back to Python.
struct result {
  // Keep both graphs alive for as long as the result, which conserved_edges, write and image need.
  network_ptr n1, n2;
  // A full permutation of Network 2's nodes: the entries from Network 1's node count on are the
  // nodes of Network 2 that no node maps to. The Python property `image` cuts them off.
  std::vector<int> perm;  // N2 entries: node i of Network 1 maps to perm[i]
  stats_values values;
  map_measures counts;
  // Whether a stop was requested by the time the search ended. It must be set before fill_result,
  // which writes it into the record.
  bool stopped = false;
  unsigned int seed = 0;
  std::string record;  // the run record, JSON
};

// The GO options of score (tavro-cli score's --go...), and of a similarity
// made from annotations (--node-sim-go) when `kind` is given.
struct go_request {
  // The files, ontology, annotation filters and share serve both uses. Shuffles and seed are read
  // only by score's evaluation; kind, least and most only when similarity_of makes a similarity.
  std::vector<std::string> files;
  std::string ontology, column;
  std::vector<std::string> taxa, exclude_evidence;
  std::string aspects;
  double share = 0.05;
  int shuffles = 100;
  uint64_t seed = 1;
  std::string kind;  // "jaccard" or "resnik": a similarity
  double least = -1;  // < 0: the kind's default
  int most = 50;
};

go_annotation_options annotation_options_of(const go_request& go) {
  go_annotation_options o;
  // An unknown column name is not refused but falls back to automatic, as the empty default does;
  // a caller that wants an error must check the name first.
  o.column = go.column == "id"        ? go_column::object_id
             : go.column == "symbol"  ? go_column::symbol
             : go.column == "synonym" ? go_column::synonym
                                      : go_column::automatic;
  o.taxa = go.taxa;
  o.exclude_evidence = go.exclude_evidence;
  o.aspects = go.aspects;
  return o;
}

similarity_options similarity_of(bool pairs, const std::string& scale,
                                 const std::optional<go_request>& go) {
  // Only differences from the core's defaults are set. An empty or unknown scale leaves the
  // default in place, and so does `pairs` being false.
  similarity_options o;
  if (pairs) o.format = similarity_format::pairs;
  if (scale == "max") o.scale = similarity_scale::max;
  if (scale == "none") o.scale = similarity_scale::none;
  if (scale == "evalue") o.scale = similarity_scale::evalue;
  // A request without a kind is ignored here, so passing one meant for the evaluation alone adds
  // no node similarity.
  if (go && !go->kind.empty()) {
    auto r = std::make_shared<go_similarity_request>();
    r->files = go->files;
    r->ontology = go->ontology;
    r->options = annotation_options_of(*go);
    r->share = go->share;
    // Everything but "resnik" counts as jaccard. The kind must be set before `least`, whose
    // default depends on it.
    r->kind = go->kind == "resnik" ? go_similarity_kind::resnik : go_similarity_kind::jaccard;
    // Zero is a real threshold and is kept; only a negative value, such as the field's own default
    // of -1, asks for the kind's default.
    r->least = go->least >= 0 ? go->least : go_similarity_default_least(r->kind);
    r->most = go->most;
    o.go = r;
  }
  return o;
}

using carrier_ptr = std::unique_ptr<carrier, void (*)(carrier*)>;

carrier_ptr context_of(const network& n1, const network& n2, int measure, float alpha,
                       const std::optional<std::string>& similarity, bool pairs,
                       const std::string& scale, const std::optional<go_request>& go) {
  // Checked first, before a carrier is built: an alignment gives each node of Network 1 a node of
  // its own in Network 2, so Network 1 must not be the larger one.
  graph_refuse_larger_network1(n1.g.get(), n2.g.get());
  // The carrier is given bare graph pointers. Its users here hold the networks' shared pointers in
  // the enclosing call for as long as it exists. An absent similarity becomes a null pointer,
  // which is not the same as an empty path.
  return carrier_ptr(carrier_create(n1.g.get(), n2.g.get(), measure, alpha,
                                    similarity ? similarity->c_str() : nullptr,
                                    similarity_of(pairs, scale, go)),
                     carrier_delete);
}

// The counts, scores and record of a finished alignment.
void fill_result(result* r, const alignment* a, const carrier* context, run_record* record) {
  // Copies everything that is needed out of `a`, which belongs to the search or to the caller's
  // scope and is gone once the run is over.
  r->perm.assign(a->perm->values.begin(), a->perm->values.end());
  r->values = alignment_stats(a);
  r->counts = measure_map(a->domain, a->range, alignment_image(a));
  record->reading_notes(a->domain);
  record->reading_notes(a->range);
  record->networks(a->domain, a->range);
  record->result("fitness", json_number(r->values.score));
  record->result("node_score", json_number(r->values.node_score));
  record->add_edge_measures(r->values.ec, r->values.ics, r->values.s3);
  record->add_measures(r->counts, context);
  record->result("stopped", r->stopped ? "true" : "false");
  // Inputs are added here because record.begin was given an empty list. The sources decide: a
  // network made by from_names has none and is not listed, so aligning a file with a network in
  // memory records one input.
  for (const auto* n : {r->n1.get(), r->n2.get()})
    if (!n->source.empty())
      record->inputs.push_back({n == r->n1.get() ? "network1" : "network2", n->source});
  // Must stay last: it turns the record into text, and whatever is added later would not show up
  // in the result.
  r->record = run_record_json(*record);
}

// The settings of align, filled in from Python field by field. Apart from the strategy's name they
// are not checked in this struct or when assigned.
struct align_request {
  // The numbering is that of score's table of edge measures: 0 is EC, 1 is ICS and 2 is S3.
  int measure = 2;
  std::string strategy = "roulette";
  int generations = 2000, population = 15000;
  float elite = 0.5f;
  // A time_limit of 0 leaves the reported fraction to the generations alone.
  double time_limit = 0, polish_seconds = 0;
  long long polish_iterations = 0;
  double inner_polish = 1.0;
  long long inner_polish_iterations = 0;
  int threads = 1;
  unsigned int seed = 0;
  // Without a value no similarity file is passed on. similarity_name below goes into the record
  // only and has no effect on the search.
  std::optional<std::string> similarity;
  bool similarity_pairs = false;
  std::string similarity_scale;
  std::string similarity_name;  // for the record: the file, or what was given in memory
  std::optional<go_request> similarity_go;  // instead of a file: from GO annotations
  float alpha = 0.5f;
};

// Translates the name with the GIL held, before any thread starts, so that a wrong name becomes a
// plain ValueError.
run_strategy strategy_of(const std::string& name) {
  static const std::pair<const char*, run_strategy> names[] = {
      {"roulette", run_strategy::roulette}, {"rank", run_strategy::rank},
      {"tournament", run_strategy::tournament}, {"memetic", run_strategy::memetic},
      {"seeded", run_strategy::seeded}, {"polish", run_strategy::polish}};
  for (const auto& n : names)
    if (name == n.first) return n.second;
  throw py::value_error("strategy: unknown strategy " + name);
}

py::tuple align(const network_ptr& n1, const network_ptr& n2, const align_request& q,
                const py::object& callback) {
  // Done before the scratch folder is made, so an unknown strategy leaves no folder behind.
  const run_strategy strategy = strategy_of(q.strategy);
  auto r = std::make_shared<result>();
  r->n1 = n1;
  r->n2 = n2;
  r->seed = q.seed;
  // Both are used by the run's thread through references. That holds because run_waiting does not
  // return, or let an exception out, before the thread is joined.
  progress_box box;
  run_record record;
  // The run writes its final files as the command line's does; a scratch
  // folder takes them.
  std::string folder = (std::filesystem::temp_directory_path() / "tavro-XXXXXX").string();
  // mkdtemp creates the folder and replaces the six X in place, so `folder` holds the real name
  // only from here on; with /tmp as the base it becomes something like /tmp/tavro-a1B2c3. The name
  // is unique, so runs at the same time do not share files.
  if (!mkdtemp(folder.data())) {
    // Must directly follow the failed call, since it builds the OSError from errno, which other
    // calls may change.
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
  }
  const std::string prefix = folder + "/run";
  // At most one thread per member of the population: 8 threads with a population of 4 become 4.
  // The run and the record both use this number, not the requested one.
  const int threads = std::min(q.threads, q.population);
  // Networks in memory are no files: those read from one are added below.
  record.begin("align", q.seed, threads, {});
  // A parameter's value is JSON text that goes in as given, so strings must pass through
  // json_string and numbers through json_number or to_string.
  record.parameter("measure", json_string(measure_name(q.measure)));
  record.parameter("strategy", json_string(q.strategy));
  record.parameter("generations", std::to_string(q.generations));
  record.parameter("pop_size", std::to_string(q.population));
  record.parameter("elite", json_number(q.elite));
  record.parameter("time_limit", json_number(q.time_limit));
  record.parameter("polish", json_number(q.polish_seconds));
  record.parameter("polish_iterations", std::to_string(q.polish_iterations));
  record.parameter("inner_polish", json_number(q.inner_polish));
  record.parameter("inner_polish_iterations", std::to_string(q.inner_polish_iterations));
  record.parameter("threads", std::to_string(threads));
  record.parameter("seed", std::to_string(q.seed));
  record.parameter("alpha", json_number(q.alpha));
  record.parameter("similarity", json_string_or_null(q.similarity_name));
  // Runs on run_waiting's thread without the GIL and so must not touch any Python object. It works
  // on C++ values only and leaves its results in `r`, `box` and `record`, which the calling thread
  // reads after the join, or in the box's case under its lock.
  auto work = [&] {
    // Built on the run's thread, so that reading a large similarity does not hold the GIL, and a
    // refusal takes the same way to Python as a failure of the search.
    carrier_ptr context = context_of(*n1, *n2, q.measure, q.alpha, q.similarity,
                                     q.similarity_pairs, q.similarity_scale, q.similarity_go);
    run_options options;
    options.seed = q.seed;
    options.time_limit_seconds = q.time_limit;
    options.polish_seconds = q.polish_seconds;
    options.polish_iterations = q.polish_iterations;
    options.strategy = strategy;
    options.inner_polish_seconds = q.inner_polish;
    options.inner_polish_iterations = q.inner_polish_iterations;
    options.similarity = similarity_of(q.similarity_pairs, q.similarity_scale, q.similarity_go);
    options.network1 = n1->g.get();
    options.network2 = n2->g.get();
    // A borrowed pointer: `context` is a local of this lambda and outlives run_simulation, which
    // is called below in the same scope.
    options.context = context.get();
    options.progress_detail = [&](const generation_progress& p) {
      // The fraction is that of whichever limit is closer: at generation 200 of 2000 and 30 s of a
      // 60 s limit it is max(0.1, 0.5) = 0.5. With no generations to run it is 1.
      double fraction = p.generations > 0 ? static_cast<double>(p.generation) / p.generations : 1;
      if (q.time_limit > 0) fraction = std::max(fraction, p.elapsed_seconds / q.time_limit);
      box.put("generations", p.generation, p.generations, p.best_fitness, p.best_s3,
              p.elapsed_seconds, fraction);
    };
    options.polish_progress = search_progress(box, "polish");
    // The place where the result is filled in. `best` is only lent for the call, so fill_result
    // copies out what Python will see, and `stopped` is set just before because the record
    // contains it.
    options.finished = [&](const alignment* best, const carrier* c) {
      r->stopped = tv_stop_requested();
      fill_result(r.get(), best, c, &record);
    };
    const char* sim = q.similarity ? q.similarity->c_str() : nullptr;
    run_simulation(n1->source.c_str(), n2->source.c_str(), nullptr, prefix.c_str(), q.measure,
                   q.population, elite_members(q.elite, q.population), q.generations, 0,
                   q.alpha, sim, threads, options);
  };
  py::object stopped_by;
  try {
    // The folder has to go on both ways out, after a failure and after a finished or interrupted
    // run. run_waiting has joined the thread by then, so nothing is still writing into it.
    stopped_by = run_waiting(work, callback, &box);
  } catch (...) {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing, which would replace the run's own
    // exception here or throw away a finished result below.
    std::filesystem::remove_all(folder, ignored);
    throw;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  // The second entry is None or the exception that interrupted the run. It is returned together
  // with the result because a raised exception would lose the best alignment found so far.
  return py::make_tuple(r, stopped_by);
}

// The settings of polish. `start` counts only when no alignment is given.
struct polish_request {
  int measure = 2;
  std::string start = "random";  // without a start alignment: a name of polish_start_names()
  std::string search = "auto";   // a name of polish_search_names()
  double seconds = 0;
  long long iterations = 0;
  int threads = 1;
  int replicas = 0;  // 0: polish_replicas' choice
  unsigned int seed = 0;
  std::optional<std::string> similarity;
  bool similarity_pairs = false;
  std::string similarity_scale;
  std::string similarity_name;  // for the record: the file, or what was given in memory
  std::optional<go_request> similarity_go;  // instead of a file: from GO annotations
  float alpha = 0.5f;
};

py::tuple polish(const network_ptr& n1, const network_ptr& n2,
                 const std::optional<std::vector<int>>& start, const polish_request& q,
                 const py::object& callback) {
  auto r = std::make_shared<result>();
  r->n1 = n1;
  r->n2 = n2;
  r->seed = q.seed;
  progress_box box;
  run_record record;
  record.begin("polish", q.seed, q.threads, {});
  record.parameter("measure", json_string(measure_name(q.measure)));
  // A given alignment is recorded as the word "alignment" in place of the start's name, which was
  // not used then. The inner quotes are part of the JSON text.
  record.parameter("start", start ? "\"alignment\"" : json_string(q.start));
  record.parameter("search", json_string(q.search));
  record.parameter("seconds", json_number(q.seconds));
  record.parameter("iterations", std::to_string(q.iterations));
  record.parameter("threads", std::to_string(q.threads));
  // The resolved number is recorded, so that a request of 0 can be read back as the replicas it
  // led to; the options below still receive the request itself.
  record.parameter("replicas", std::to_string(polish_replicas(q.replicas, q.threads, 1)));
  record.parameter("seed", std::to_string(q.seed));
  record.parameter("alpha", json_number(q.alpha));
  record.parameter("similarity", json_string_or_null(q.similarity_name));
  auto work = [&] {
    carrier_ptr context = context_of(*n1, *n2, q.measure, q.alpha, q.similarity,
                                     q.similarity_pairs, q.similarity_scale, q.similarity_go);
    std::unique_ptr<alignment, void (*)(alignment*)> a(alignment_calloc(n1->g.get(), n2->g.get()),
                                                       alignment_delete);
    // The allocation reports failure by a null pointer, which must be caught before the start is
    // written into the alignment.
    if (!a) {
      tv_error("Error allocating alignment. Not enough memory?");
      tv_quit(1);
    }
    // As the command line: the seed also fixes the order of the free nodes.
    tv_srand(q.seed);
    bool trust_start = false;
    // Both branches come after the seeding above. trust_start is taken from polish_start_make
    // alone; for an alignment supplied by the caller it stays false.
    if (start)
      alignment_set_image(a.get(), *start);
    else
      trust_start = polish_start_make(a.get(), q.start);
    polish_options options;
    options.trust_start = trust_start;
    options.seconds = q.seconds;
    options.iterations = q.iterations;
    options.threads = q.threads;
    options.replicas = q.replicas;
    options.seed = q.seed;
    options.progress = search_progress(box, "polish");
    // As the command line: the multilevel search makes its own random start.
    const bool multilevel =
        !start && q.start == "random" &&
        (q.search == "multilevel" ||
         (q.search == "auto" && multilevel_wins(n1->g.get(), n2->g.get(), context.get())));
    // The multilevel search runs only from the random start, either by name or when "auto" finds
    // that it wins for these networks. With a given alignment or another start the flat search
    // runs even if "multilevel" was asked for, since the multilevel one would not use that start.
    polish_result done;
    if (multilevel)
      done = multilevel_polish(a.get(), context.get(), options).polish;
    else
      done = polish_alignment(a.get(), context.get(), options);
    // The parameter "search" above holds the request, for example "auto"; this entry holds the
    // search that actually ran.
    record.result("search", json_string(multilevel ? "multilevel" : "flat"));
    // A closing report with fraction 1, for the last pass of run_waiting's loop. A run bounded by
    // iterations alone has reported 0 until now, and one that ended early would otherwise stay
    // below 1.
    box.put("polish", 0, 0, done.fitness_after, -1, done.run_seconds, 1);
    r->stopped = tv_stop_requested();
    record.result("fitness_before", json_number(done.fitness_before));
    record.result("moves", std::to_string(done.moves));
    record.result("rounds", std::to_string(done.rounds));
    // Called after the entries above because it also writes the record's text; `a` and `context`
    // are still alive here.
    fill_result(r.get(), a.get(), context.get(), &record);
  };
  py::object stopped_by = run_waiting(work, callback, &box);
  return py::make_tuple(r, stopped_by);
}

// The settings of multi_align. Unlike in the two requests above, alpha is 1 by default, and the
// similarities come as a list, one file for a pair of networks given by their positions.
struct multi_request {
  int measure = 2;
  int slots = 0;  // 0: the largest network's nodes
  double seconds = 0;
  long long iterations = 0;
  int threads = 1;
  unsigned int seed = 0;
  float alpha = 1.0f;
  std::string start = "tree";  // one of multi_start_names()
  std::string objective = "shared";  // one of multi_objective_names()
  // (network i, network j, pair-list file) of node similarities.
  std::vector<std::tuple<int, int, std::string>> similarity;
};

// A multiple alignment: the slot of every node of every network.
struct multi_outcome {
  std::vector<network_ptr> networks;
  // Indexed as the list of networks is; filled in once the figures have been taken from the run.
  multi_assignment slots;
  int n_slots = 0;
  double fitness = 0, s3 = 0, ec = 0, ics = 0;
  long long conserved = 0;
  bool stopped = false;
  unsigned int seed = 0;
  std::string record;
  // Builds the core's view of this outcome anew at each call. It holds bare graph pointers, valid
  // as long as this object keeps its networks. Only the networks and the slot count are set:
  // multi_align adds the measure, alpha and objective for the search, while the cluster text is
  // made without them.
  multi_problem problem() const {
    multi_problem p;
    for (const auto& n : networks) p.networks.push_back(n->g.get());
    p.slots = n_slots;
    return p;
  }
};

py::tuple multi_align(const std::vector<network_ptr>& networks, const multi_request& q,
                      const py::object& callback) {
  auto r = std::make_shared<multi_outcome>();
  r->networks = networks;
  r->seed = q.seed;
  progress_box box;
  auto work = [&] {
    // At this point n_slots is still 0, so p.slots is too; the real number is set below.
    multi_problem p = r->problem();
    p.measure = q.measure;
    p.alpha = q.alpha;
    p.objective = multi_objective_named(q.objective);
    // Outlives the loop on purpose: the lists read for the pairs must last until the search and
    // the figures have used the problem.
    std::vector<std::unique_ptr<sparse_similarity>> lists;
    for (const auto& [i, j, path] : q.similarity) multi_similarity_read(&p, i, j, path, &lists);
    // Needs p's networks: three of 100, 250 and 180 nodes give 250 slots when none are requested.
    // The number is copied to the outcome so that a problem() made later matches the slots found.
    p.slots = q.slots > 0 ? q.slots : multi_largest_nodes(p);
    r->n_slots = p.slots;
    multi_run_options options;
    options.start = q.start;
    options.seconds = q.seconds;
    options.iterations = q.iterations;
    options.threads = q.threads;
    options.seed = q.seed;
    options.start_progress = search_progress(box, "multi start");
    options.progress = search_progress(box, "multi");
    multi_run_result run = multi_run(p, options);
    // A reference into `run`, which therefore has to stay in scope until the record is written.
    // Moving run.slots out below leaves run.search untouched.
    const multi_result& done = run.search;
    box.put("multi", 0, 0, done.fitness_after, -1, done.run_seconds, 1);
    r->stopped = tv_stop_requested();
    // Must come before run.slots is moved into the outcome, since it reads them.
    const multi_figures f = multi_figures_of(p, run.slots);
    r->fitness = f.fitness;
    r->s3 = f.s3;
    r->ec = f.ec;
    r->ics = f.ics;
    r->conserved = f.counts.conserved;
    r->slots = std::move(run.slots);
    run_record record;
    record.begin("multi-align", q.seed, q.threads, {});
    for (const auto& n : networks) {
      if (!n->source.empty()) record.inputs.push_back({"network", n->source});
      record.reading_notes(n->g.get());
    }
    record.result("fitness_before", json_number(done.fitness_before));
    record.result("fitness", json_number(r->fitness));
    record.add_edge_measures(r->ec, r->ics, r->s3);
    record.result("conserved", std::to_string(r->conserved));
    record.result("moves", std::to_string(done.moves));
    record.result("stopped", r->stopped ? "true" : "false");
    r->record = run_record_json(record);
  };
  py::object stopped_by = run_waiting(work, callback, &box);
  return py::make_tuple(r, stopped_by);
}

// The scores of a map (image[i] the Network 2 node of node i, -1 when left
// out), as tavro-cli score gives them.

py::dict score(const network_ptr& n1, const network_ptr& n2, const std::vector<int>& image,
               int measure, float alpha, const std::optional<std::string>& similarity,
               bool pairs, const std::string& scale, const std::optional<std::string>& truth,
               const std::optional<go_request>& go, const std::optional<go_request>& similarity_go) {
  // guarded encloses the whole body, while the GIL is released only in the inner scope. A refusal
  // in there unwinds that scope first, so the GIL is held again when the error is set.
  return guarded([&] {
    map_measures m;
    stats_values v;
    std::optional<truth_measure> t;
    std::vector<std::pair<std::string, double>> go_values;
    bool blended = false;
    {
      py::gil_scoped_release release;
      carrier_ptr context =
          context_of(*n1, *n2, measure, alpha, similarity, pairs, scale, similarity_go);
      // Noted now because the carrier ends with this scope, and the choice of score is made after
      // it.
      blended = context->has_node_scores != 0;
      // The counts come straight from the image and are handed on to map_scores, which therefore
      // need not be called with anything but this same image.
      m = measure_map(n1->g.get(), n2->g.get(), image);
      std::unique_ptr<compute_aux_space, void (*)(compute_aux_space*)> space(
          compute_aux_space_malloc(n1->g.get(), n2->g.get()), compute_aux_space_delete);
      std::unique_ptr<alignment, void (*)(alignment*)> a(
          alignment_calloc(n1->g.get(), n2->g.get()), alignment_delete);
      v = map_scores(context.get(), image, m, a.get(), space.get());
      // Optional, as is the GO evaluation below: without a truth file `t` stays empty, and the
      // truth keys are missing from the dict rather than zero.
      if (truth) t = truth_measure_read(truth->c_str(), n1->g.get(), n2->g.get(), image);
      if (go) {
        // The annotations are loaded for both networks with the request's filters and share;
        // `shuffles` and `seed` then govern the evaluation, so the same seed is needed to compare
        // two calls.
        const go_inputs in = go_load(go->files, go->ontology, n1->g.get(), n2->g.get(),
                                     annotation_options_of(*go), go->share);
        go_values = go_results(go_evaluate(in.annotated, image, go->shuffles, go->seed));
      }
    }
    // Python objects are made only from here on, with the GIL held again; the scope above works on
    // C++ values.
    py::dict d;
    // Without node similarities the score is the edge measure itself: the
    // same double, not the search's single-precision fitness.
    const double edge[] = {v.ec, v.ics, v.s3};
    // The table's order is the numbering of the measures, so `measure` must be 0, 1 or 2. With
    // measure 2 and no node similarities "score" equals "S3" exactly.
    d["score"] = blended ? v.score : edge[measure];
    d["node_score"] = v.node_score;
    d["EC"] = v.ec;
    d["ICS"] = v.ics;
    d["S3"] = v.s3;
    d["node_correctness"] = v.node_correctness;
    d["conserved_edges"] = m.conserved;
    d["edges1"] = m.edges1;
    d["edges2"] = m.edges2;
    d["induced_edges"] = m.induced;
    d["lccs_nodes"] = m.lccs_nodes;
    d["lccs_edges"] = m.lccs_edges;
    d["unaligned_nodes"] = m.unaligned;
    if (t) {
      d["truth_pairs_known"] = t->known;
      d["truth_pairs_recovered"] = t->recovered;
      d["truth_node_correctness"] = t->correctness();
    }
    // The evaluation gives all its values as doubles. The two that are counts are turned into
    // integers, so that Python shows 100 and not 100.0.
    for (const auto& [name, value] : go_values) {
      if (name == "go_pairs_annotated" || name == "go_shuffles")
        d[name.c_str()] = static_cast<long long>(value);
      else
        d[name.c_str()] = value;
    }
    return d;
  });
}

// Conserved edges of a map: the Network 1 pairs whose images are an edge of
// Network 2, as pairs of Network 1 node numbers.
std::vector<std::pair<int, int>> conserved_edges(const result& r) {
  // Each edge of Network 1 is mapped and looked up in Network 2, so the work grows with Network
  // 1's edges and only with the logarithm of a node's degree in Network 2.
  const graph_view& v1 = graph_view_of(r.n1->g.get(), "Network 1");
  const graph_view& v2 = graph_view_of(r.n2->g.get(), "Network 2");
  std::vector<std::pair<int, int>> out;
  for (uint64_t p : v1.pairs) {
    // A pair is packed in 64 bits, the first node in the upper 32 and the second in the lower:
    // 0x0000000300000007 is the edge of nodes 3 and 7.
    const int a = static_cast<int>(p >> 32), b = static_cast<int>(p & 0xffffffffu);
    const int x = r.perm[a], y = r.perm[b];
    // The neighbours of node x are the slice of `adj` from start[x] up to start[x + 1], so `start`
    // needs one entry more than there are nodes. Equal bounds mean no neighbours, and nothing is
    // found.
    const auto from = v2.adj.begin() + v2.start[x], to = v2.adj.begin() + v2.start[x + 1];
    // Relies on each slice being sorted, and on an edge being listed at both its ends, since only
    // x's neighbours are searched for y.
    if (std::binary_search(from, to, y)) out.emplace_back(a, b);
  }
  return out;
}

// Rebuilds the core's alignment from the stored permutation, because the one the search used no
// longer exists. The graphs are only pointed to and stay owned by the result.
void write_alignment(const result& r, const std::string& path) {
  guarded([&] {
    alignment a;
    a.domain = r.n1->g.get();
    a.range = r.n2->g.get();
    // Sized by the whole permutation, Network 2's free nodes included, so that the copy on the
    // next line fits exactly.
    a.perm = permutation_calloc(static_cast<int>(r.perm.size()));
    std::copy(r.perm.begin(), r.perm.end(), a.perm->values.begin());
    alignment_write(&a, path.c_str());
  });
}

// The names in node-number order: entry i belongs to the node i that the edges, the image and the
// conserved edges speak of.
std::vector<std::string> names_of(const network& n) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n.g->n_vertices));
  for (const vertex* v : n.g->vertex_by_number) out.push_back(v->name);
  return out;
}

// The module's wording of a reader's option in the core's hints: its
// keyword argument, `taxon="all"`.
std::string python_option_name(const char* option, const char* value) {
  // Only this one option has a different name in Python; the others just change hyphens to
  // underscores. "node-sim-scale" with "max" gives similarity_scale="max", and "min-score" without
  // a value gives min_score.
  std::string name = std::string(option) == "node-sim-scale" ? "similarity_scale" : option;
  std::replace(name.begin(), name.end(), '-', '_');
  return value ? name + "=\"" + value + "\"" : name;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  tv_set_option_namer(python_option_name);
  m.doc() = "The TAVRO++ core; use the package tavro, which wraps it.";
  // Set up before any function can be called from Python, as guarded needs it. With RuntimeError
  // as its base, code that catches RuntimeError catches the core's refusals too.
  core_error = PyErr_NewExceptionWithDoc(
      "tavro._core.Error",
      "A refusal of the core: an unreadable or malformed file, networks in the wrong order, "
      "an output that cannot be written. The message is the command line's.",
      PyExc_RuntimeError, nullptr);
  // A handle only borrows: the attribute takes a reference of its own, and core_error keeps the
  // one it got from the creation. Deleting the attribute in Python therefore leaves guarded's
  // pointer valid.
  m.attr("Error") = py::handle(core_error);
  m.attr("__version__") = TAVRO_VERSION_FULL;
  m.def("processors", &default_threads,
        "The processors this process may run on, the default number of threads.");
  m.def("clock_seed", &tv_clock_seed, "A seed from the clock and the process id.");
  m.def("polish_starts", &polish_start_names, "The starts a polish makes without an alignment.");
  m.def("polish_searches", &polish_search_names, "The searches a polish from a random start runs.");
  m.def("multi_starts", &multi_start_names, "The starts of a multiple alignment, the default first.");
  m.def("multi_objectives", &multi_objective_names,
        "The objectives of a multiple alignment, the default first.");
  // Answers an unknown name with -1 instead of raising, so the caller must test for it before
  // using the number as a measure.
  m.def("measure_number", [](const std::string& name) {
    int measure = 0;
    if (!measure_parse(name, &measure)) return -1;
    return measure;
  });

  // network_ptr as the holder lets Python objects and C++ results share one network, so a Result
  // can hand back its networks without copying a graph.
  py::class_<network, network_ptr>(m, "Network")
      .def_static(
          "read",
          [](const std::string& path, const std::string& identifier,
             const std::string& interaction_type, long long taxon, int min_score) {
            network_read_options options;
            options.identifier = identifier;
            options.interaction_type = interaction_type;
            options.taxon = taxon;
            options.min_score = min_score;
            graph* g = nullptr;
            {
              py::gil_scoped_release release;
              // Not done through guarded, because the catch lies inside the scope without the GIL:
              // it must take the GIL again before it sets the Python error.
              try {
                tv_run_errors errors;
                g = graph_load(path.c_str(), options);
              } catch (const tv_quit_exception& e) {
                py::gil_scoped_acquire again;
                PyErr_SetString(core_error, quit_text(e).c_str());
                throw py::error_already_set();
              }
            }
            // Back under the GIL; the path is kept as the source, so runs on this network list it
            // among their inputs.
            return wrap(g, path);
          },
          py::arg("path"), py::arg("identifier") = "", py::arg("interaction_type") = "physical",
          py::arg("taxon") = 0, py::arg("min_score") = -1)
      .def_static(
          "from_names",
          [](const std::vector<std::string>& nodes,
             const std::vector<std::pair<std::string, std::string>>& edges) {
            return guarded([&] {
              graph* g = nullptr;
              {
                // A scope inside guarded, so a refusal regains the GIL on its way out; the
                // arguments have already been converted to C++ values.
                py::gil_scoped_release release;
                g = graph_from_names(nodes, edges);
              }
              return wrap(g, "");
            });
          },
          py::arg("nodes"), py::arg("edges"))
      .def_property_readonly("source", [](const network& n) { return n.source; })
      .def_property_readonly("notes",
                             [](const network& n) {
                               // A throwaway record, made at each access only to collect the notes
                               // in the same form a run's record has.
                               run_record notes;
                               notes.reading_notes(n.g.get());
                               return notes.notes;
                             })
      .def_property_readonly("names", &names_of)
      .def("number",
           [](const network& n, const std::string& name) {
             return graph_find_vertex_number(n.g.get(), name.c_str());
           })
      .def("edges",
           [](const network& n) {
             std::vector<std::pair<int, int>> out;
             // Unpacks the same 64-bit pairs as conserved_edges does, first node from the upper
             // half.
             for (uint64_t p : n.g->view.pairs)
               out.emplace_back(static_cast<int>(p >> 32), static_cast<int>(p & 0xffffffffu));
             return out;
           })
      .def("info", [](const network& n) {
        return guarded([&] {
          const graph_summary s = graph_summarise(n.g.get());
          py::dict d;
          d["nodes"] = n.g->n_vertices;
          d["edges"] = n.g->n_edges;
          d["duplicates_merged"] = n.g->n_merged_duplicates;
          d["self_loops_dropped"] = n.g->n_dropped_self_loops;
          d["components"] = s.components;
          d["largest_component"] = s.largest_component;
          d["largest_degree"] = s.largest_degree;
          return d;
        });
      });

  py::class_<result, std::shared_ptr<result>>(m, "Result")
      .def_property_readonly("network1", [](const result& r) { return r.n1; })
      .def_property_readonly("network2", [](const result& r) { return r.n2; })
      .def_property_readonly("image",
                             [](const result& r) {
                               // Cut to Network 1's nodes: with 3 and 5 nodes, a permutation 4 0 2
                               // 1 3 gives the image 4 0 2. An image of this length is what score
                               // takes.
                               return std::vector<int>(
                                   r.perm.begin(),
                                   r.perm.begin() + r.n1->g->n_vertices);
                             })
      .def_property_readonly("scores",
                             [](const result& r) {
                               // Built anew at each access, so changing the returned dict does not
                               // change the result. The value score calls "score" is called
                               // "fitness" here, as it comes from the search.
                               py::dict d;
                               d["fitness"] = r.values.score;
                               d["node_score"] = r.values.node_score;
                               d["EC"] = r.values.ec;
                               d["ICS"] = r.values.ics;
                               d["S3"] = r.values.s3;
                               d["node_correctness"] = r.values.node_correctness;
                               d["conserved_edges"] = r.counts.conserved;
                               d["induced_edges"] = r.counts.induced;
                               d["edges1"] = r.counts.edges1;
                               d["edges2"] = r.counts.edges2;
                               d["lccs_nodes"] = r.counts.lccs_nodes;
                               d["lccs_edges"] = r.counts.lccs_edges;
                               return d;
                             })
      .def_property_readonly("degrees",
                             [](const result& r) {
                               return py::make_tuple(r.counts.degree1, r.counts.degree2,
                                                     r.counts.conserved_degree);
                             })
      .def_readonly("stopped", &result::stopped)
      .def_readonly("seed", &result::seed)
      .def_readonly("record", &result::record)
      .def("conserved_edges", &conserved_edges)
      .def("write", &write_alignment, py::arg("path"));

  // Attributes such as slots are converted to new Python lists at each access; code that reads
  // them in a loop should keep a copy.
  py::class_<multi_outcome, std::shared_ptr<multi_outcome>>(m, "MultiResult")
      .def_readonly("networks", &multi_outcome::networks)
      .def_readonly("slots", &multi_outcome::slots)
      .def_readonly("n_slots", &multi_outcome::n_slots)
      .def_property_readonly("scores",
                             [](const multi_outcome& r) {
                               py::dict d;
                               d["fitness"] = r.fitness;
                               d["S3"] = r.s3;
                               d["EC"] = r.ec;
                               d["ICS"] = r.ics;
                               d["conserved_edges"] = r.conserved;
                               return d;
                             })
      .def_readonly("stopped", &multi_outcome::stopped)
      .def_readonly("seed", &multi_outcome::seed)
      .def_readonly("record", &multi_outcome::record)
      .def("text",
           [](const multi_outcome& r, const std::vector<std::string>& names) {
             return multi_clusters_text(r.problem(), r.slots, names);
           })
      .def("write", [](const multi_outcome& r, const std::vector<std::string>& names,
                       const std::string& path) {
        // The text is complete before the file is written, so a failure while it is made leaves
        // the path untouched.
        guarded([&] {
          atomic_file_write(path, multi_clusters_text(r.problem(), r.slots, names),
                            "multi-align: ", "");
        });
      });
  // Lists are converted by value, so `request.similarity.append(...)` changes a temporary copy and
  // is lost; the whole list has to be assigned. The same goes for the lists of GoRequest.
  py::class_<multi_request>(m, "MultiRequest")
      .def(py::init<>())
      .def_readwrite("measure", &multi_request::measure)
      .def_readwrite("slots", &multi_request::slots)
      .def_readwrite("seconds", &multi_request::seconds)
      .def_readwrite("iterations", &multi_request::iterations)
      .def_readwrite("threads", &multi_request::threads)
      .def_readwrite("seed", &multi_request::seed)
      .def_readwrite("alpha", &multi_request::alpha)
      .def_readwrite("start", &multi_request::start)
      .def_readwrite("objective", &multi_request::objective)
      .def_readwrite("similarity", &multi_request::similarity);
  // None of the arguments has a default, here as in align and polish: a caller without a callback
  // must pass None for `progress`.
  m.def("multi_align", &multi_align, py::arg("networks"), py::arg("request"),
        py::arg("progress"),
        "The search of tavro-cli multi-align; returns (result, interruption or None).");
  // The optional fields take None for "not given". A GoRequest is copied when assigned to
  // similarity_go, so it must be filled in before that.
  py::class_<align_request>(m, "AlignRequest")
      .def(py::init<>())
      .def_readwrite("measure", &align_request::measure)
      .def_readwrite("strategy", &align_request::strategy)
      .def_readwrite("generations", &align_request::generations)
      .def_readwrite("population", &align_request::population)
      .def_readwrite("elite", &align_request::elite)
      .def_readwrite("time_limit", &align_request::time_limit)
      .def_readwrite("polish_seconds", &align_request::polish_seconds)
      .def_readwrite("polish_iterations", &align_request::polish_iterations)
      .def_readwrite("inner_polish", &align_request::inner_polish)
      .def_readwrite("inner_polish_iterations", &align_request::inner_polish_iterations)
      .def_readwrite("threads", &align_request::threads)
      .def_readwrite("seed", &align_request::seed)
      .def_readwrite("similarity", &align_request::similarity)
      .def_readwrite("similarity_pairs", &align_request::similarity_pairs)
      .def_readwrite("similarity_scale", &align_request::similarity_scale)
      .def_readwrite("similarity_name", &align_request::similarity_name)
      .def_readwrite("similarity_go", &align_request::similarity_go)
      .def_readwrite("alpha", &align_request::alpha);
  py::class_<polish_request>(m, "PolishRequest")
      .def(py::init<>())
      .def_readwrite("measure", &polish_request::measure)
      .def_readwrite("start", &polish_request::start)
      .def_readwrite("search", &polish_request::search)
      .def_readwrite("seconds", &polish_request::seconds)
      .def_readwrite("iterations", &polish_request::iterations)
      .def_readwrite("threads", &polish_request::threads)
      .def_readwrite("replicas", &polish_request::replicas)
      .def_readwrite("seed", &polish_request::seed)
      .def_readwrite("similarity", &polish_request::similarity)
      .def_readwrite("similarity_pairs", &polish_request::similarity_pairs)
      .def_readwrite("similarity_scale", &polish_request::similarity_scale)
      .def_readwrite("similarity_name", &polish_request::similarity_name)
      .def_readwrite("similarity_go", &polish_request::similarity_go)
      .def_readwrite("alpha", &polish_request::alpha);

  m.def("align", &align, py::arg("network1"), py::arg("network2"), py::arg("request"),
        py::arg("progress"),
        "The genetic algorithm of tavro-cli align; returns (result, interruption or None).");
  m.def("polish", &polish, py::arg("network1"), py::arg("network2"), py::arg("start"),
        py::arg("request"), py::arg("progress"),
        "The polish of tavro-cli polish; returns (result, interruption or None).");
  py::class_<go_request>(m, "GoRequest")
      .def(py::init<>())
      .def_readwrite("files", &go_request::files)
      .def_readwrite("ontology", &go_request::ontology)
      .def_readwrite("column", &go_request::column)
      .def_readwrite("taxa", &go_request::taxa)
      .def_readwrite("exclude_evidence", &go_request::exclude_evidence)
      .def_readwrite("aspects", &go_request::aspects)
      .def_readwrite("share", &go_request::share)
      .def_readwrite("shuffles", &go_request::shuffles)
      .def_readwrite("seed", &go_request::seed)
      .def_readwrite("kind", &go_request::kind)
      .def_readwrite("least", &go_request::least)
      .def_readwrite("most", &go_request::most);
  // `go` asks for the evaluation of the map, while `similarity_go` supplies node similarities that
  // enter the score; the two are independent, and each may be None.
  m.def("score", &score, py::arg("network1"), py::arg("network2"), py::arg("image"),
        py::arg("measure"), py::arg("alpha"), py::arg("similarity"), py::arg("pairs"),
        py::arg("scale"), py::arg("truth"), py::arg("go"), py::arg("similarity_go"),
        "The scores of tavro-cli score.");
}
