// A command's parameters, each declared once: its flag and help, where its
// value lives, whether a resumed run must match it (a line of the
// checkpoint's header) and whether the run record carries it. The front end
// makes its options from the declaration, the checkpoint its header and the
// record its parameters.
#ifndef TAVRO_PARAMETERS_H
#define TAVRO_PARAMETERS_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct run_record;

// Where a parameter's value lives; its type is the option's type.
using parameter_value = std::variant<std::monostate, bool*, int*, unsigned int*, long long*,
                                     float*, double*, std::string*, std::vector<std::string>*>;

// Names and texts: header lines, or record keys and JSON texts.
using parameter_texts = std::vector<std::pair<std::string, std::string>>;

struct parameter {
  // The front end's option without its dashes ("pop-size"); empty for a
  // value without an option (the ranks of an MPI job), or one the core
  // declares and a front end gives its option (align's).
  std::string flag;
  std::string name;  // the flag, or the derived value's name
  std::string help;
  parameter_value value;
  bool show_default = false;  // the help names the default
  // A resumed run must match the checkpoint header's line `header`, at
  // place `header_at` among the header's lines (the order checkpoints have
  // always been written in); an input file, by its checksum.
  std::string header;
  int header_at = -1;
  bool file = false;
  std::string record;    // the record's key; empty: not recorded
  // The recorded value comes right after that row's (where records have
  // always had it), not in declaration order.
  std::string record_after;
  // Texts other than the value's own ("1" or "0", decimal, "%a", the text;
  // in the record true or false, numbers, a string or null when empty):
  // any number of lines, none leaving the parameter out.
  std::function<parameter_texts()> header_texts, record_texts;

  bool in_header() const { return !header.empty() || header_texts != nullptr; }

  // Fluent setters for the declarations.
  parameter& shown() {
    show_default = true;
    return *this;
  }
  parameter& matched(const std::string& key, int at) {
    header = key;
    header_at = at;
    return *this;
  }
  parameter& matched(int at, std::function<parameter_texts()> texts) {
    header_at = at;
    header_texts = std::move(texts);
    return *this;
  }
  parameter& by_checksum() {
    file = true;
    return *this;
  }
  parameter& recorded(const std::string& key) {
    record = key;
    return *this;
  }
  parameter& after(const std::string& name) {
    record_after = name;
    return *this;
  }
  parameter& recorded(std::function<parameter_texts()> texts) {
    record_texts = std::move(texts);
    return *this;
  }
  parameter& recorded(const std::string& key, std::function<std::string()> json) {
    record = key;
    record_texts = [key, json = std::move(json)] { return parameter_texts{{key, json()}}; };
    return *this;
  }
};

// One command's declarations in the order of its options (and of its
// record); `owner` keeps the settings the values point into alive.
class parameter_table {
 public:
  std::shared_ptr<void> owner;

  parameter& add(const std::string& flag, parameter_value value, const std::string& help);
  // A value without an option of its own.
  parameter& derived(const std::string& name, parameter_value value = {});
  const std::vector<parameter>& rows() const { return rows_; }
  std::vector<parameter>& rows() { return rows_; }
  // The row of that flag or name; null when none.
  parameter* find(const std::string& name);

  // The checkpoint header's lines a resumed run must match, in their places.
  parameter_texts header_lines() const;
  // Adds the recorded parameters to the record, in declaration order.
  void record_into(run_record* record) const;

 private:
  std::vector<parameter> rows_;
};

// The align run's parameters (the form's values and the run's options), as
// the window and the command line share them: its checkpoint header and the
// record's values, named as the record names them. The front end gives them
// their flags.
struct tavroparams;
struct run_options;
parameter_table align_parameters(tavroparams* form, run_options* options);

// The value's own texts (see parameter::header_texts).
std::string parameter_header_text(const parameter_value& value);
std::string parameter_record_json(const parameter_value& value);

#endif
