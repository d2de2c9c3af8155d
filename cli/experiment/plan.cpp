#include "cli/experiment/plan.hpp"

#include <glob.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "cli/batch_window.hpp"
#include "cli/experiment/shown.hpp"
#include "common/error.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::experiment {

namespace fs = std::filesystem;

namespace {

// A grid larger than this is surely a mistake in the plan (a seed range
// typed with one digit too many), and its lists alone would fill the memory.
constexpr uint64_t kMaxCells = 10'000'000;

constexpr std::array<std::string_view, 9> kKeys = {"data",      "metrics", "k",    "seeds",  "crossovers",
                                                   "mutations", "trials",  "stop", "methods"};
const char* const kMetricNames[] = {"Euklidesa", "Camberra", "Czebyszewa", "Manhattan", "BWK Pearsona"};

class PlanReader {
 public:
  PlanReader(std::string_view name, const toml::table& table) : name_(name), table_(table) {}

  [[noreturn]] void Fail(const toml::node* at, const std::string& what) const {
    std::string where = std::string(name_);
    if (at != nullptr && at->source().begin.line > 0) where += ":" + std::to_string(at->source().begin.line);
    Raise(where + ": " + what);
  }

  void CheckKeys() const {
    for (auto&& [key, node] : table_) {
      if (std::find(kKeys.begin(), kKeys.end(), key.str()) == kKeys.end()) {
        std::string known;
        for (auto k : kKeys) known += (known.empty() ? "" : ", ") + std::string(k);
        Fail(&node, "unknown key '" + std::string(key.str()) + "' (the keys are " + known + ")");
      }
    }
  }

  // The values of a key: its array's elements, or the value itself.
  std::vector<const toml::node*> Values(std::string_view key, bool required) const {
    const toml::node* node = table_.get(key);
    std::vector<const toml::node*> out;
    if (node == nullptr) {
      if (required) Raise(std::string(name_) + ": the key '" + std::string(key) + "' is missing");
      return out;
    }
    if (const toml::array* array = node->as_array()) {
      for (const toml::node& element : *array) out.push_back(&element);
      if (out.empty()) Fail(node, std::string(key) + ": the list is empty");
    } else {
      out.push_back(node);
    }
    return out;
  }

  std::vector<int32_t> Integers(std::string_view key, int32_t fallback) const {
    const auto values = Values(key, false);
    if (values.empty()) return {fallback};
    std::vector<int32_t> out;
    for (const toml::node* v : values) {
      const std::optional<int64_t> n = v->is_integer() ? v->value<int64_t>() : std::nullopt;
      if (!n) Fail(v, std::string(key) + ": " + Quoted(*v) + " is not an integer");
      if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
        Fail(v, std::string(key) + ": " + std::to_string(*n) + " is out of range");
      }
      out.push_back(static_cast<int32_t>(*n));
    }
    Unique(key, values, out);
    return out;
  }

  std::vector<int32_t> Metrics() const {
    const auto values = Values("metrics", false);
    if (values.empty()) return {3};
    std::vector<int32_t> out;
    for (const toml::node* v : values) {
      int32_t metric = -1;
      if (v->is_integer()) {
        const int64_t n = *v->value<int64_t>();
        if (n >= 0 && n <= 4) metric = static_cast<int32_t>(n);
      } else if (v->is_string()) {
        metric = cli::MetricFromName(*v->value<std::string>());
      }
      if (metric < 0) {
        Fail(v, "metrics: unknown metric " + Quoted(*v) +
                    " (Euklidesa, Camberra, Czebyszewa, Manhattan, BWK Pearsona, or 0-4)");
      }
      out.push_back(metric);
    }
    Unique("metrics", values, out);
    return out;
  }

  std::vector<uint64_t> Seeds() const {
    const auto values = Values("seeds", true);
    std::vector<uint64_t> out;
    const char* const kRule = " (seeds are integers from 0 to 9223372036854775807, or a range \"a..b\")";
    if (values.size() == 1 && values[0]->is_string()) {
      const std::string text = *values[0]->value<std::string>();
      const auto dots = text.find("..");
      std::optional<int64_t> first, last;
      if (dots != std::string::npos) {
        first = Number(std::string_view(text).substr(0, dots));
        last = Number(std::string_view(text).substr(dots + 2));
      }
      if (!first || !last || *first > *last) Fail(values[0], "seeds: " + Quoted(*values[0]) + " is not a range" + kRule);
      if (static_cast<uint64_t>(*last - *first) >= kMaxCells) {
        Fail(values[0], "seeds: the range " + Shown(text) + " holds more than " + std::to_string(kMaxCells) + " seeds");
      }
      for (int64_t s = *first;; ++s) {
        out.push_back(static_cast<uint64_t>(s));
        if (s == *last) break;
      }
      return out;
    }
    for (const toml::node* v : values) {
      const std::optional<int64_t> n = v->is_integer() ? v->value<int64_t>() : std::nullopt;
      if (!n || *n < 0) Fail(v, "seeds: " + Quoted(*v) + " is not a seed" + kRule);
      out.push_back(static_cast<uint64_t>(*n));
    }
    Unique("seeds", values, out);
    return out;
  }

  std::vector<std::string> DataNames() const {
    const auto values = Values("data", true);
    std::vector<std::string> out;
    for (const toml::node* v : values) {
      if (!v->is_string()) Fail(v, "data: " + Quoted(*v) + " is not a folder name");
      const std::string name = *v->value<std::string>();
      if (name.empty() || !IsPlainText(name)) Fail(v, "data: " + Quoted(*v) + " is not a folder name");
      out.push_back(name);
    }
    return out;
  }

  std::vector<std::string> Methods() const {
    const auto values = Values("methods", false);
    if (values.empty()) return {"search"};
    std::vector<std::string> out;
    for (const toml::node* v : values) {
      const std::optional<std::string> name = v->value<std::string>();
      if (!v->is_string() || std::find_if(std::begin(kMethods), std::end(kMethods), [&](const char* m) {
                               return *name == m;
                             }) == std::end(kMethods)) {
        Fail(v, "methods: unknown method " + Quoted(*v) + " (search, none, random, enn, cnn)");
      }
      out.push_back(*name);
    }
    Unique("methods", values, out);
    return out;
  }

  [[noreturn]] void FailAt(std::string_view key, size_t index, const std::string& what) const {
    const auto values = Values(key, false);
    Fail(index < values.size() ? values[index] : table_.get(key), what);
  }

  static std::string Quoted(const toml::node& v) {
    if (v.is_string()) return "'" + Shown(*v.value<std::string>()) + "'";
    std::ostringstream os;
    os << toml::node_view<const toml::node>(&v);
    return Shown(os.str());
  }

 private:
  static std::optional<int64_t> Number(std::string_view text) {
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0 || text.empty() || text[0] == '-') {
      return std::nullopt;
    }
    return n;
  }

  template <class T>
  void Unique(std::string_view key, const std::vector<const toml::node*>& nodes, const std::vector<T>& values) const {
    for (size_t i = 1; i < values.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (values[i] == values[j]) Fail(nodes[i], std::string(key) + ": " + Quoted(*nodes[i]) + " is listed twice");
      }
    }
  }

  std::string_view name_;
  const toml::table& table_;
};

bool HasGlobCharacters(std::string_view name) { return name.find_first_of("*?[") != std::string_view::npos; }

std::string GlobEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A folder name as results show it: "./a//b/" is "a/b".
std::string NormalName(const std::string& name) {
  std::string normal = fs::path(name).lexically_normal().generic_string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The folders a data entry names: itself when it is a folder, otherwise the
// folders its glob matches, in glob's (sorted) order.
std::vector<std::string> ExpandData(const PlanReader& reader, const fs::path& folder, size_t index,
                                    const std::string& name) {
  const fs::path as_given(name);
  const fs::path full = as_given.is_absolute() ? as_given : folder / as_given;
  std::error_code ec;
  if (fs::is_directory(full, ec)) return {NormalName(name)};
  if (!HasGlobCharacters(name)) {
    reader.FailAt("data", index,
                  "data: the folder '" + Shown(name) + "' " + (fs::exists(full, ec) ? "is not a folder" : "does not exist"));
  }
  const std::string prefix = as_given.is_absolute() ? std::string() : folder.string() + "/";
  const std::string pattern = as_given.is_absolute() ? name : GlobEscaped(prefix) + name;
  glob_t matches{};
  const int status = ::glob(pattern.c_str(), 0, nullptr, &matches);
  std::vector<std::string> out;
  if (status == 0) {
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
      std::string match = matches.gl_pathv[i];
      if (!fs::is_directory(match, ec)) continue;
      if (!prefix.empty() && match.compare(0, prefix.size(), prefix) == 0) match.erase(0, prefix.size());
      out.push_back(NormalName(match));
    }
  }
  globfree(&matches);
  if (out.empty()) reader.FailAt("data", index, "data: '" + Shown(name) + "' matches no folder");
  return out;
}

}  // namespace

size_t Plan::CellCount() const {
  size_t cells = 1;
  ForEachPlanAxis([&](auto axis) { cells *= (this->*axis).size(); });
  return cells;
}

Cell Plan::CellAt(size_t index) const {
  Cell c;
  c.index = index;
  size_t rest = index;
  const auto take = [&rest](size_t count) {
    const size_t i = rest % count;
    rest /= count;
    return i;
  };
  c.seed = seeds[take(seeds.size())];
  c.stop = stop[take(stop.size())];
  c.trials = trials[take(trials.size())];
  c.mutations = mutations[take(mutations.size())];
  c.crossovers = crossovers[take(crossovers.size())];
  c.k = k[take(k.size())];
  c.metric = metrics[take(metrics.size())];
  c.data = take(data.size());
  c.method = take(methods.size());
  return c;
}

fs::path Plan::DataFolder(size_t data_index) const {
  const fs::path name(data[data_index]);
  return name.is_absolute() ? name : folder / name;
}

Plan ParsePlan(std::string_view text, const fs::path& folder, std::string_view name, PlanSource source) {
  toml::table table;
  try {
    table = toml::parse(text, std::string(name));
  } catch (const toml::parse_error& e) {
    Raise(std::string(name) + ":" + std::to_string(e.source().begin.line) + ":" +
          std::to_string(e.source().begin.column) + ": " + Shown(e.description()));
  }
  const PlanReader reader(name, table);
  reader.CheckKeys();
  Plan plan;
  plan.folder = folder;
  const std::vector<std::string> names = reader.DataNames();
  std::set<std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::vector<std::string> folders =
        source == PlanSource::kStored ? std::vector<std::string>{names[i]} : ExpandData(reader, folder, i, names[i]);
    for (const std::string& f : folders) {
      if (!seen.insert(f).second) reader.FailAt("data", i, "data: the folder '" + Shown(f) + "' is named twice");
      if (!IsPlainText(f)) reader.FailAt("data", i, "data: the folder name '" + Shown(f) + "' holds control characters or is not UTF-8");
      plan.data.push_back(f);
    }
  }
  plan.metrics = reader.Metrics();
  plan.k = reader.Integers("k", 5);
  plan.crossovers = reader.Integers("crossovers", 40);
  plan.mutations = reader.Integers("mutations", 40);
  plan.trials = reader.Integers("trials", 10);
  plan.stop = reader.Integers("stop", 1);
  plan.seeds = reader.Seeds();
  plan.methods = reader.Methods();

  // Values no run can take: refused with their place in the file.
  for (size_t i = 0; i < plan.k.size(); ++i) {
    if (plan.k[i] < 1) reader.FailAt("k", i, "k: " + std::to_string(plan.k[i]) + " is below 1");
  }
  for (size_t i = 0; i < plan.trials.size(); ++i) {
    if (plan.trials[i] >= 0) continue;
    for (size_t j = 0; j < plan.stop.size(); ++j) {
      if (plan.stop[j] < 0) {
        reader.FailAt("stop", j,
                      "stop: " + std::to_string(plan.stop[j]) + " together with trials " +
                          std::to_string(plan.trials[i]) +
                          " makes a run that may never end (no trials limit and no early stop)");
      }
    }
  }

  uint64_t cells = 1;
  ForEachPlanAxis([&](auto axis) {
    cells *= (plan.*axis).size();
    if (cells > kMaxCells) {
      Raise(std::string(name) + ": the plan makes more than " + std::to_string(kMaxCells) + " cells");
    }
  });

  if (source == PlanSource::kUser) {
    for (size_t d = 0; d < plan.data.size(); ++d) {
      for (const char* file : {"TRN.txt", "TST.txt", "TSTvalid.txt"}) {
        std::error_code ec;
        if (!fs::is_regular_file(plan.DataFolder(d) / file, ec)) {
          Raise(std::string(name) + ": data: the folder '" + Shown(plan.data[d]) + "' has no " + file);
        }
      }
    }
  }
  return plan;
}

Plan ReadPlan(const fs::path& file, PlanSource source) {
  const std::string text = ReadFileBytes(file);
  return ParsePlan(text, fs::absolute(file).parent_path(), Shown(file.string()), source);
}

std::string StoredPlanText(const Plan& plan) {
  toml::table t;
  toml::array data;
  for (const std::string& d : plan.data) data.push_back(d);
  t.insert("data", std::move(data));
  const auto ints = [&t](std::string_view key, const auto& values) {
    toml::array a;
    for (auto v : values) a.push_back(static_cast<int64_t>(v));
    t.insert(key, std::move(a));
  };
  ints("metrics", plan.metrics);
  ints("k", plan.k);
  ints("crossovers", plan.crossovers);
  ints("mutations", plan.mutations);
  ints("trials", plan.trials);
  ints("stop", plan.stop);
  ints("seeds", plan.seeds);
  toml::array methods;
  for (const std::string& m : plan.methods) methods.push_back(m);
  t.insert("methods", std::move(methods));
  std::ostringstream os;
  os << "# The grid this experiment folder was started with, written by tolvanek-batch.\n"
        "# A plan whose grid differs is refused here; start it in another folder.\n";
  os << t << "\n";
  return os.str();
}

const char* MetricName(int32_t metric) { return metric >= 0 && metric <= 4 ? kMetricNames[metric] : "?"; }

std::string ListText(const std::vector<int64_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size();) {
    size_t j = i;
    while (j + 1 < values.size() && values[j] < std::numeric_limits<int64_t>::max() && values[j + 1] == values[j] + 1) {
      ++j;
    }
    if (i > 0) out += ", ";
    if (j >= i + 2) {
      out += std::to_string(values[i]) + ".." + std::to_string(values[j]);
      i = j + 1;
    } else {
      out += std::to_string(values[i]);
      ++i;
    }
  }
  return out + "]";
}

std::vector<std::string> PlanChanges(const Plan& before, const Plan& now) {
  std::vector<std::string> changes;
  if (before.data != now.data) {
    std::string line = "data:";
    std::string added, left;
    for (const std::string& d : now.data) {
      if (std::find(before.data.begin(), before.data.end(), d) == before.data.end()) {
        added += (added.empty() ? " " : ", ") + ("'" + Shown(d) + "'");
      }
    }
    for (const std::string& d : before.data) {
      if (std::find(now.data.begin(), now.data.end(), d) == now.data.end()) {
        left += (left.empty() ? " " : ", ") + ("'" + Shown(d) + "'");
      }
    }
    if (!added.empty()) line += " added" + added + (left.empty() ? "" : ";");
    if (!left.empty()) line += " left out" + left;
    if (added.empty() && left.empty()) line += " the same folders in another order";
    changes.push_back(line);
  }
  if (before.metrics != now.metrics) {
    const auto names = [](const std::vector<int32_t>& metrics) {
      std::string s = "[";
      for (size_t i = 0; i < metrics.size(); ++i) s += (i ? ", " : "") + std::string(MetricName(metrics[i]));
      return s + "]";
    };
    changes.push_back("metrics: was " + names(before.metrics) + ", now " + names(now.metrics));
  }
  const auto compare = [&changes](const char* key, const auto& a, const auto& b) {
    if (a == b) return;
    const auto wide = [](const auto& values) { return std::vector<int64_t>(values.begin(), values.end()); };
    changes.push_back(std::string(key) + ": was " + ListText(wide(a)) + ", now " + ListText(wide(b)));
  };
  compare("k", before.k, now.k);
  compare("crossovers", before.crossovers, now.crossovers);
  compare("mutations", before.mutations, now.mutations);
  compare("trials", before.trials, now.trials);
  compare("stop", before.stop, now.stop);
  compare("seeds", before.seeds, now.seeds);
  if (before.methods != now.methods) {
    const auto names = [](const std::vector<std::string>& methods) {
      std::string s = "[";
      for (size_t i = 0; i < methods.size(); ++i) s += (i ? ", " : "") + methods[i];
      return s + "]";
    };
    changes.push_back("methods: was " + names(before.methods) + ", now " + names(now.methods));
  }
  return changes;
}

std::optional<Plan> ExtendedPlan(const Plan& before, const Plan& now) {
  bool contains = true;
  const auto extend = [&contains](auto& into, const auto& more) {
    const auto old = into;
    for (const auto& v : old) {
      if (std::find(more.begin(), more.end(), v) == more.end()) contains = false;
    }
    for (const auto& v : more) {
      if (std::find(old.begin(), old.end(), v) == old.end()) into.push_back(v);
    }
  };
  Plan plan = before;
  plan.folder = now.folder;
  ForEachPlanAxis([&](auto axis) { extend(plan.*axis, now.*axis); });
  if (!contains) return std::nullopt;
  return plan;
}

std::vector<std::string> PlanWarnings(const Plan& plan) {
  std::vector<std::string> out;
  const int32_t k = *std::max_element(plan.k.begin(), plan.k.end());
  for (size_t d = 0; d < plan.data.size(); ++d) {
    const std::string text = ReadFileBytes(plan.DataFolder(d) / "TRN.txt");
    std::map<std::string, int64_t> classes;
    for (const std::string& line : CutLines(text)) {
      const std::vector<std::string_view> tokens = CutTokens(line);
      if (!tokens.empty()) ++classes[std::string(tokens.back())];
    }
    if (classes.empty()) continue;
    const auto smallest = std::min_element(classes.begin(), classes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
    if (smallest->second < k) {
      out.push_back("data '" + Shown(plan.data[d]) + "': k " + std::to_string(k) + " is beyond the smallest class " +
                    "of its TRN ('" + Shown(smallest->first) + "', " + std::to_string(smallest->second) +
                    " objects); the window would ask whether to go on");
    }
  }
  return out;
}

}  // namespace tolvanek::experiment
