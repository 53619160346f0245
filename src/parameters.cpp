/*
 * Keeps parameters as rows that point at settings owned elsewhere, and turns those rows into text
 * for the checkpoint header and the run record. Values are read when a text is asked for, so a
 * change made after the declaration still shows. The settings must therefore outlive the table.
 * Declaration order sets the record's order, while the header sorts by its own places.
 */
#include "parameters.h"

#include <algorithm>
#include <functional>
#include <type_traits>

#include "checkpoint.h"
#include "gene_ontology.h"
#include "genetic.h"
#include "graph.h"
#include "measure.h"
#include "run_record.h"

// The reference points into rows_, so chain the setters on it at once: adding another row may move
// the rows and leave it dangling.
parameter& parameter_table::add(const std::string& flag, parameter_value value,
                                const std::string& help) {
  parameter p;
  p.flag = p.name = flag;
  p.help = help;
  p.value = value;
  rows_.push_back(std::move(p));
  return rows_.back();
}

parameter& parameter_table::derived(const std::string& name, parameter_value value) {
  parameter p;
  p.name = name;
  p.value = value;
  rows_.push_back(std::move(p));
  return rows_.back();
}

// A linear search in which the first row of a repeated name wins. The pointer is good only until a
// row is added.
parameter* parameter_table::find(const std::string& name) {
  for (parameter& p : rows_)
    if (p.name == name) return &p;
  return nullptr;
}

// Dereferences whichever pointer the variant holds, so a null pointer must not be stored; a row
// without a value holds monostate and gives an empty text.
std::string parameter_header_text(const parameter_value& value) {
  return std::visit(
      [](auto v) -> std::string {
        using V = decltype(v);
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "";
        } else {
          using T = std::remove_pointer_t<V>;
          if constexpr (std::is_same_v<T, bool>) {
            return *v ? "1" : "0";
          } else if constexpr (std::is_floating_point_v<T>) {
            // Exact, whatever the locale.
            return hex_double(*v);
          } else if constexpr (std::is_integral_v<T>) {
            return std::to_string(*v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return *v;
          } else {
            std::string out;
            for (const std::string& s : *v) out += (out.empty() ? "" : ",") + s;
            return out;
          }
        }
      },
      value);
}

std::string parameter_record_json(const parameter_value& value) {
  return std::visit(
      [](auto v) -> std::string {
        using V = decltype(v);
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "null";
        } else {
          using T = std::remove_pointer_t<V>;
          // bool has to be tested before the integral types, since it is one of them and would
          // come out as 1 instead of true.
          if constexpr (std::is_same_v<T, bool>) {
            return *v ? "true" : "false";
          } else if constexpr (std::is_floating_point_v<T>) {
            return json_number(*v);
          } else if constexpr (std::is_integral_v<T>) {
            return std::to_string(*v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return json_string_or_null(*v);
          } else {
            std::string out = "[";
            // The opening bracket already counts as one character, so a size above 1 means an
            // element was written: a and b give ["a", "b"], an empty list gives [].
            for (const std::string& s : *v) out += (out.size() > 1 ? ", " : "") + json_string(s);
            return out + "]";
          }
        }
      },
      value);
}

parameter_texts parameter_table::header_lines() const {
  std::vector<const parameter*> matched;
  for (const parameter& p : rows_)
    if (p.in_header()) matched.push_back(&p);
  // Sorts pointers, leaving the rows in declaration order; rows sharing a place keep that order
  // among themselves.
  std::stable_sort(matched.begin(), matched.end(),
                   [](const parameter* a, const parameter* b) { return a->header_at < b->header_at; });
  parameter_texts out;
  for (const parameter* p : matched) {
    // header_texts wins over the row's own value and may give several lines, or none.
    if (p->header_texts) {
      for (auto& line : p->header_texts()) out.push_back(std::move(line));
    } else {
      out.emplace_back(p->header, parameter_header_text(p->value));
    }
  }
  return out;
}

void parameter_table::record_into(run_record* record) const {
  // A std::function so that the lambda can call itself. Rows declared A, B, C with C after A are
  // recorded as A, C, B.
  std::function<void(const parameter&)> add = [&](const parameter& p) {
    if (p.record_texts) {
      for (auto& value : p.record_texts()) record->parameter(value.first, value.second);
    } else if (!p.record.empty()) {
      record->parameter(p.record, parameter_record_json(p.value));
    }
    // Runs even when p itself wrote nothing, so an unrecorded row can still fix the place of
    // others. A row set after a name that no row has is not recorded.
    for (const parameter& q : rows_)
      if (q.record_after == p.name) add(q);
  };
  for (const parameter& p : rows_)
    if (p.record_after.empty()) add(p);
}

parameter_table align_parameters(tavroparams* form, run_options* options) {
  // The lambdas below copy these pointers, because they run after this function has returned;
  // capturing the locals by reference would dangle.
  tavroparams* p = form;
  run_options* o = options;
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json_string(*text) : std::string("null");
  };
  parameter_table t;
  // by_checksum only sets a flag: with no header key, the path itself gives no header line.
  t.derived("net1", &p->graph1_file).by_checksum().recorded("net1", [p] {
    return json_string(p->graph1_file);
  });
  t.derived("net2", &p->graph2_file).by_checksum().recorded("net2", [p] {
    return json_string(p->graph2_file);
  });
  t.derived("out_dir", &p->output_dir).recorded("out_dir", [p] { return json_string(p->output_dir); });
  t.derived("prefix", &p->output_prefix).recorded("prefix", [p] {
    return json_string(p->output_prefix);
  });
  // The header carries the stored value, the record the measure's name.
  t.derived("measure", &p->edge_measure).matched("measure", 0).recorded("measure", [p] {
    return json_string(measure_name(p->edge_measure));
  });
  // A path left in the form while node_measure is 0 is recorded as null.
  t.derived("node_sim").by_checksum().recorded("node_sim", [p, text_or_null] {
    return p->node_measure != 0 ? text_or_null(p->node_path) : "null";
  });
  t.derived("alpha", &p->alpha).matched("alpha", 5).recorded("alpha");
  t.derived("init_pop").recorded("init_pop", [p, text_or_null] { return text_or_null(p->init_pop_path); });
  t.derived("pop_size", &p->pop_size).matched("population_size", 1).recorded("pop_size");
  // Only the record turns the unbounded value into null; the header writes the number as it is.
  t.derived("generations", &p->num_gens).matched("generations", 3).recorded("generations", [p] {
    return p->num_gens == kGenerationsUnbounded ? "null" : std::to_string(p->num_gens);
  });
  t.derived("elite", &p->frac_elite).recorded("elite");
  // The run matches the members the fraction makes, not the fraction.
  t.derived("elite_members", &p->n_elite).matched("elite", 2).recorded("elite_members");
  t.derived("threads", &p->n_threads).matched("threads", 6).recorded("threads");
  t.derived("freq", &p->freq_output).matched("output_frequency", 4).recorded("freq");
  t.derived("seed").recorded("seed", [o] {
    return o->seed ? std::to_string(*o->seed) : std::string("null");
  });
  // Without matched() a row stays out of the header, so a resumed run may change it.
  t.derived("time_limit", &o->time_limit_seconds).recorded("time_limit");
  t.derived("checkpoint", &o->checkpoint_seconds).recorded("checkpoint");
  t.derived("resume", &o->resume_path).recorded("resume");
  t.derived("polish", &o->polish_seconds).recorded("polish");
  t.derived("polish_iterations", &o->polish_iterations).recorded("polish_iterations");
  // The enumerator's number goes into the header, so renumbering the enum changes what older
  // checkpoints are compared with.
  t.derived("strategy").matched(7, [o] {
    return parameter_texts{{"strategy", std::to_string(static_cast<int>(o->strategy))}};
  });
  t.derived("inner_polish", &o->inner_polish_seconds)
      .matched("inner_polish_seconds", 8)
      .recorded("inner_polish");
  t.derived("inner_polish_iterations", &o->inner_polish_iterations)
      .matched("inner_polish_iterations", 9)
      .recorded("inner_polish_iterations");
  t.derived("polish_search", &o->polish_search).recorded("polish_search");
  // One row, two header lines, both at place 10 in the order given here.
  t.derived("similarity").matched(10, [o] {
    return parameter_texts{
        {"similarity_format", std::to_string(static_cast<int>(o->similarity.format))},
        {"similarity_scale", std::to_string(static_cast<int>(o->similarity.scale))}};
  });
  t.derived("networks").matched(11, [o] {
    return network_read_parameters({o->networks1, o->networks2}, "networks");
  });
  // The highest place, so its lines close the header.
  t.derived("go").matched(12, [o] { return go_checkpoint_line(o->similarity.go.get()); });
  // owner is still empty here: the caller has to keep form and options alive.
  return t;
}
