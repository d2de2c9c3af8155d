#include "cli/report/latex.hpp"

#include <cmath>
#include <cstdio>

#include "common/numbers.hpp"

namespace tolvanek::report {

std::string LatexText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\textbackslash{}"; break;
      case '{': case '}': case '#': case '$': case '%': case '&': case '_': out += '\\'; out += c; break;
      case '~': out += "\\textasciitilde{}"; break;
      case '^': out += "\\textasciicircum{}"; break;
      default:
        // Control bytes have no place in a document.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string LatexP(double p) {
  if (std::isnan(p)) return "\\mathrm{nan}";
  char buf[48];
  if (p != 0 && p < 0.001) {
    const int exponent = static_cast<int>(std::floor(std::log10(p)));
    std::snprintf(buf, sizeof buf, "%.2f \\times 10^{%d}", p / std::pow(10.0, exponent), exponent);
  } else {
    std::snprintf(buf, sizeof buf, "%.4g", p);
  }
  return buf;
}

std::string LatexTableText(const LatexTable& t) {
  // Percent with two decimals: four decimals of the accuracy, in a column
  // narrow enough for five methods on a page.
  constexpr int kDecimals = 2;
  const auto fixed = [](double v, int decimals) { return FormatFixed(static_cast<long double>(v), decimals, '.'); };
  const auto percent = [&](double v) { return fixed(100 * v, kDecimals); };
  std::string s = "\\begin{table}\n\\centering\n";
  s += t.columns.size() > 3 ? "\\footnotesize\n" : "\\small\n";
  s += "\\setlength{\\tabcolsep}{4pt}\n\\begin{tabular}{l";
  for (size_t i = 0; i < t.columns.size(); ++i) s += "r";
  s += "}\n\\toprule\nData set";
  for (const std::string& c : t.columns) s += " & " + LatexText(c);
  s += " \\\\\n\\midrule\n";
  for (const LatexTable::Row& row : t.rows) {
    std::string best;
    double best_value = 0;
    for (double v : row.mean) {
      if (!std::isnan(v) && (best.empty() || v > best_value)) {
        best = percent(v);
        best_value = v;
      }
    }
    s += LatexText(row.name);
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const double mean = i < row.mean.size() ? row.mean[i] : NAN;
      if (std::isnan(mean)) {
        s += " & --";
        continue;
      }
      std::string cell = percent(mean);
      if (i < row.sd.size() && !std::isnan(row.sd[i])) cell += " \\pm " + percent(row.sd[i]);
      if (percent(mean) == best) cell = "\\mathbf{" + cell + "}";
      if (i < row.marked.size() && row.marked[i]) cell += "^{\\ast}";
      s += " & $" + cell + "$";
    }
    s += " \\\\\n";
  }
  s += "\\midrule\nAverage rank";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const double r = i < t.average_ranks.size() ? t.average_ranks[i] : NAN;
    if (std::isnan(r)) {
      s += " & --";
      continue;
    }
    s += " & $" + fixed(r, 2) + (i < t.rank_marked.size() && t.rank_marked[i] ? "^{\\ast}" : "") + "$";
  }
  s += " \\\\\n\\bottomrule\n\\end{tabular}\n\\caption{" + t.caption + "}\n\\label{" + t.label + "}\n\\end{table}\n";
  return s;
}

}  // namespace tolvanek::report
