// tolvanek-batch import: a researcher's data file (CSV, ARFF, KEEL) to the
// folder of TRN.txt, TST.txt and TSTvalid.txt that the window opens and
// evaluate/search read.
#include <charconv>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "common/error.hpp"
#include "common/terminal_text.hpp"
#include "common/numbers.hpp"
#include "common/random.hpp"
#include "import/import.hpp"

namespace tolvanek::cli {
namespace {

struct ImportCliOptions {
  import::Options o;
  std::string decimal_separator;
  std::string delimiter = "auto";
  std::string header = "auto";
  std::string source_decimal = "auto";
  std::vector<std::string> na;
  std::string seed;
  bool quiet = false;
};

// --seed: a whole number from 0 to 2^64 - 1, taken as it is or refused.
uint64_t ParseSeed(const std::string& text) {
  uint64_t seed = 0;
  const char* end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, seed);
  if (text.empty() || res.ec != std::errc() || res.ptr != end) {
    Raise("--seed " + import::Quoted(text) + ": give a whole number from 0 to 18446744073709551615");
  }
  return seed;
}

int RunImport(ImportCliOptions& c, CLI::App* cmd) {
  import::Options& o = c.o;
  if (o.seed_given) o.seed = ParseSeed(c.seed);
  for (const auto* opt : cmd->get_options()) {
    if (opt->count() > 0 && !opt->get_lnames().empty()) o.given.push_back("--" + opt->get_lnames()[0]);
  }
  o.decimal_separator_given = !c.decimal_separator.empty();
  o.decimal_separator = o.decimal_separator_given ? c.decimal_separator[0] : SystemDecimalSeparator();
  o.csv.delimiter = c.delimiter == "auto" ? 0 : c.delimiter == "tab" ? '\t' : c.delimiter[0];
  o.csv.header = c.header == "auto" ? -1 : c.header == "yes" ? 1 : 0;
  o.csv.decimal_separator = c.source_decimal == "auto" ? 0 : c.source_decimal[0];
  if (!c.na.empty()) {
    o.csv.missing.clear();
    for (const auto& item : c.na) {
      // A comma-separated list; an empty item is the empty field.
      size_t start = 0;
      for (;;) {
        const size_t comma = item.find(',', start);
        o.csv.missing.push_back(item.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  if (!o.seed_given && import::Shuffles(o)) {
    RandomSource clock;
    o.seed = clock.SeedFromClock();
    std::cerr << "tolvanek-batch: seed " << o.seed << " (repeat the import with --seed " << o.seed << ")\n";
  }
  const std::vector<std::string> notes = import::Import(o);
  if (!c.quiet) {
    for (const auto& line : notes) std::cerr << "tolvanek-batch: " << TerminalText(line) << "\n";
  }
  return 0;
}

}  // namespace

void AddImportCommand(CLI::App& app, Action& run) {
  auto c = std::make_shared<ImportCliOptions>();
  import::Options& o = c->o;
  CLI::App* cmd = app.add_subcommand(
      "import",
      "Turns a data file (CSV, ARFF or KEEL) into a folder of TRN.txt, TST.txt and TSTvalid.txt in the text "
      "form (and TSTholdout.txt, a held-out table that nothing but the final scoring reads), and import.txt, the "
      "record of what was done. One file is split into the three tables, stratified by class (after --holdout "
      "is split off, or into --folds folds); two files are the training and the test table (TSTvalid is split "
      "off the first), or with --second holdout the table to split and the held-out table; three files are "
      "used as they are, four are the four tables; --partitions takes KEEL's cross-validation files. Gzip "
      "files are read as they are. On an error nothing is written.");
  cmd->add_option("FILE", o.files, "One to four data files (none with --partitions)")->expected(0, 4)->type_name("FILE");
  cmd->add_option("--out", o.out, "The folder to write (new, empty, or an earlier import's)")
      ->required()
      ->type_name("DIR");
  cmd->add_option("--format", o.format, "auto (by content, then by extension), csv, arff or keel")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "csv", "arff", "keel"}));
  cmd->add_option("--class", o.class_column,
                  "The class column: its name or its number from 1 (default: the last column; KEEL: @outputs)")
      ->type_name("NAME|NUMBER");
  cmd->add_option("--ignore", o.ignore, "Columns to leave out (names or numbers, comma-separated)")
      ->type_name("NAMES");
  cmd->add_option("--split", o.split,
                  "Shares of TRN, TST and TSTvalid (with a decimal point) or counts of rows, of one file (after "
                  "--holdout), of each fold's other folds (--folds, shares only), of each training file "
                  "(--partitions, shares only) or of the first file with --second holdout")
      ->capture_default_str()
      ->type_name("A,B,C");
  cmd->add_option("--valid-fraction", o.valid_fraction,
                  "A training and a test file: the share of TSTvalid split off the training rows")
      ->capture_default_str()
      ->type_name("F");
  cmd->add_option("--folds", o.folds,
                  "K stratified folds DIR/fold1 ... DIR/foldK: fold i is DIR/foldi/TSTholdout.txt, and the other "
                  "folds are split by --split into its TRN, TST and TSTvalid (every row held out once)")
      ->type_name("K")
      ->check(CLI::Range(2, 1000000));
  cmd->add_option("--holdout", o.holdout,
                  "One file: the share (0.2) or count (30) of rows split off first, stratified, as TSTholdout.txt; "
                  "the rest is split by --split")
      ->type_name("F");
  cmd->add_option("--second", o.second,
                  "Two files: the second is the test table (test) or the held-out table (holdout; the first is then "
                  "split by --split)")
      ->capture_default_str()
      ->check(CLI::IsMember({"test", "holdout"}));
  cmd->add_option("--partitions", o.partitions,
                  "KEEL's cross-validation files, as a quoted pattern ('data/iris-10-*.dat'): pair i's test file "
                  "is DIR/foldi/TSTholdout.txt, its training file is split by --split")
      ->type_name("GLOB");
  auto* seed = cmd->add_option("--seed", c->seed,
                               "Seed of the shuffle; without it the clock's seed is used and printed on stderr")
                   ->type_name("N");
  cmd->add_option("--missing", o.missing,
                  "A missing value: error, drop (the row, listed in import.txt) or mean (of the column in TRN)")
      ->capture_default_str()
      ->check(CLI::IsMember({"error", "drop", "mean"}));
  cmd->add_option("--nominal", o.nominal, "A column of names of categories: error, or onehot (one 0/1 column per value)")
      ->capture_default_str()
      ->check(CLI::IsMember({"error", "onehot"}));
  cmd->add_option("--normalize", o.normalize,
                  "none, minmax (to 0..1) or zscore (mean 0, deviation 1), fitted on TRN and applied to every table (a "
                  "column constant in TRN keeps a scale of 1)")
      ->capture_default_str()
      ->check(CLI::IsMember({"none", "minmax", "zscore"}));
  cmd->add_option("--decimal-separator", c->decimal_separator,
                  "Decimal separator of the numbers written (default: the locale's)")
      ->type_name("C")
      ->check(DecimalSeparatorCheck());
  cmd->add_option("--delimiter", c->delimiter, "CSV: auto (among , ; and tab), or the delimiter: , ; tab or one character")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& s) {
            return s == "auto" || s == "tab" || (s.size() == 1 && s != "\"" && s != "\r" && s != "\n")
                       ? std::string()
                       : "auto, tab or one character other than a quote";
          },
          ""));
  cmd->add_option("--header", c->header, "CSV: whether the first line names the columns: auto, yes or no")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "yes", "no"}));
  cmd->add_option("--source-decimal-separator", c->source_decimal,
                  "CSV: the decimal separator in the file: auto (the one more numbers need), . or ,")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", ".", ","}));
  cmd->add_option("--na", c->na,
                  "CSV: the texts of a missing value, comma-separated (default: the empty field, ?, NA, NaN)")
      ->type_name("TEXTS");
  cmd->add_flag("--quiet", c->quiet, "Nothing on stderr but the seed and errors");
  cmd->callback([c, seed, cmd, &run] {
    c->o.seed_given = seed->count() > 0;
    run = [c, cmd] { return RunImport(*c, cmd); };
  });
}

}  // namespace tolvanek::cli
