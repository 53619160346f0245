#include "parameters.h"

#include <algorithm>
#include <functional>
#include <type_traits>

#include "checkpoint.h"
#include "run_record.h"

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

parameter* parameter_table::find(const std::string& name) {
  for (parameter& p : rows_)
    if (p.name == name) return &p;
  return nullptr;
}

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
  std::stable_sort(matched.begin(), matched.end(),
                   [](const parameter* a, const parameter* b) { return a->header_at < b->header_at; });
  parameter_texts out;
  for (const parameter* p : matched) {
    if (p->header_texts) {
      for (auto& line : p->header_texts()) out.push_back(std::move(line));
    } else {
      out.emplace_back(p->header, parameter_header_text(p->value));
    }
  }
  return out;
}

void parameter_table::record_into(run_record* record) const {
  std::function<void(const parameter&)> add = [&](const parameter& p) {
    if (p.record_texts) {
      for (auto& value : p.record_texts()) record->parameter(value.first, value.second);
    } else if (!p.record.empty()) {
      record->parameter(p.record, parameter_record_json(p.value));
    }
    for (const parameter& q : rows_)
      if (q.record_after == p.name) add(q);
  };
  for (const parameter& p : rows_)
    if (p.record_after.empty()) add(p);
}
