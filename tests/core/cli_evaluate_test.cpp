// tolvanek-batch evaluate, end to end on the example data.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_window.hpp"
#include "knn/knn.hpp"
#include "program/form.hpp"
#include "tables/text_form.hpp"
#include "test_util.hpp"

using namespace tolvanek;
using tolvanek::test::FakeWindow;
using tolvanek::test::TempDir;
using tolvanek::test::WriteBytes;

namespace {

const std::filesystem::path kIris = std::filesystem::path(TOLVANEK_EXAMPLES_DIR) / "iris";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs tolvanek-batch with the arguments (already quoted for the shell) in
// the environment `env` and the working directory `cwd`, capturing its output.
Result Batch(const std::string& args, const std::string& env = "LC_ALL=C", const std::string& cwd = ".") {
  TempDir tmp;
  const std::string cmd = "cd '" + cwd + "' && env " + env + " '" + std::string(TOLVANEK_BATCH_EXE) + "' " + args + " >'" +
                          (tmp / "out").string() + "' 2>'" + (tmp / "err").string() + "' </dev/null";
  const int rc = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = ReadFileBytes(tmp / "out");
  r.err = ReadFileBytes(tmp / "err");
  return r;
}

std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The same evaluation through the core, as the window's Start makes series 0.
std::string InProcess(int32_t metric, const std::string& k) {
  Form f;
  FakeWindow w(f);
  f.decimal_separator = '.';
  w.metric = metric;
  w.edits[1] = k;
  const char* files[] = {"TRN.txt", "TST.txt", "TSTvalid.txt"};
  for (int n = 1; n <= 3; ++n) {
    f.Memo1.LoadFromFile(kIris / files[n - 1]);
    f.pobierz_macierz(n);
  }
  f.uruchomiony = true;
  for (int col = 1; col <= 2; ++col) {
    Table& test = f.Grid(col + 1);
    f.odleglosci.SetLength(test.RowCount(), f.StringGrid1.RowCount());
    licz_confuzion(f, f.StringGrid1, test, "Seria0");
    licz_global(f, f.StringGrid1, test, col, 1);
  }
  f.zapisz_macierz(4);
  return f.Memo1.Text();
}

TEST(CliEvaluate, DefaultsOnTheExampleData) {
  // Manhattan, k = 5: 38 of the 39 TST objects and 35 of the 36 TST valid
  // objects are voted right.
  Result r = Batch("evaluate", "LC_ALL=C", kIris.string());  // DIR is the working directory
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0.974358974359 0.972222222222\r\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliEvaluate, EveryMetricByIndexAndByName) {
  const char* names[] = {"Euklidesa", "camberra", "CZEBYSZEWA", "Manhattan", "bwk PEARSONA"};
  for (int32_t m = 0; m <= 4; ++m) {
    SCOPED_TRACE(names[m]);
    const std::string expected = InProcess(m, "3");
    Result by_index = Batch("evaluate " + Quote(kIris) + " -k 3 --metric " + std::to_string(m));
    Result by_name = Batch("evaluate " + Quote(kIris) + " -k 3 --metric '" + names[m] + "'");
    EXPECT_EQ(by_index.status, 0) << by_index.err;
    EXPECT_EQ(by_index.out, expected);
    EXPECT_EQ(by_name.out, expected);
  }
}

TEST(CliEvaluate, NamedFilesAndMissingValidation) {
  TempDir dir;
  std::filesystem::copy_file(kIris / "TRN.txt", dir / "TRN.txt");
  std::filesystem::copy_file(kIris / "TST.txt", dir / "TST.txt");
  // No validation file: only TST is evaluated, and the Acc row's text form
  // keeps the space before the empty TST valid cell.
  Result r = Batch("evaluate " + Quote(dir.path()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0.974358974359 \r\n");
  // Files named one by one; TST evaluated as its own validation table.
  r = Batch("evaluate " + Quote(dir.path()) + " --trn " + Quote(kIris / "TRN.txt") + " --tst " +
            Quote(kIris / "TSTvalid.txt") + " --valid " + Quote(dir / "TST.txt"));
  EXPECT_EQ(r.out, "0.972222222222 0.974358974359\r\n");
}

TEST(CliEvaluate, DecimalSeparatorOfTheLocaleOrNamed) {
  TempDir dir;
  for (const char* name : {"TRN.txt", "TST.txt", "TSTvalid.txt"}) {
    std::string text = ReadFileBytes(kIris / name);
    for (char& c : text) {
      if (c == '.') c = ',';
    }
    WriteBytes(dir / name, text);
  }
  Result r = Batch("evaluate " + Quote(dir.path()), "LC_ALL=pl_PL.UTF-8");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0,974358974359 0,972222222222\r\n");
  r = Batch("evaluate " + Quote(dir.path()) + " --decimal-separator ,");
  EXPECT_EQ(r.out, "0,974358974359 0,972222222222\r\n");
  // The example files read with the Polish separator: the first test cell.
  r = Batch("evaluate " + Quote(kIris), "LC_ALL=pl_PL.UTF-8");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvanek-batch: '4.6' is not a valid floating point value\n");
  EXPECT_EQ(r.out, "");
}

TEST(CliEvaluate, TooLargeK) {
  // Every class has 25 training objects.
  Result r = Batch("evaluate " + Quote(kIris) + " -k 25");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = Batch("evaluate " + Quote(kIris) + " -k 26");  // the question goes to stderr, then on
  EXPECT_NE(r.err.find("Parametr k jest za duży. Kontynuować?\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);  // and no class qualifies: nothing is classified
  EXPECT_NE(r.err.find("tolvanek-batch: Invalid floating point operation\n"), std::string::npos);
  r = Batch("evaluate " + Quote(kIris) + " -k 26 --too-large-k stop");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvanek-batch: Parametr k jest za duży. Kontynuować?\n");  // said once
  EXPECT_EQ(r.out, "");
}

TEST(CliEvaluate, TooLargeKAnsweredNoLeavesThatAccuracyOutAndGoesOn) {
  // Class B has one training object: k = 2 is too large for TST, which holds
  // a B, but not for TST valid, which holds only A.
  TempDir dir;
  WriteBytes(dir / "TRN.txt", "1 A\r\n2 A\r\n3 A\r\n10 B\r\n");
  WriteBytes(dir / "TST.txt", "1 A\r\n10 B\r\n");
  WriteBytes(dir / "TSTvalid.txt", "1.5 A\r\n2.5 A\r\n");
  Result r = Batch("evaluate " + Quote(dir.path()) + " -k 2");  // Yes: the vote goes on
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0.500000000000 1.000000000000\r\n");
  r = Batch("evaluate " + Quote(dir.path()) + " -k 2 --too-large-k no");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Parametr k jest za duży. Kontynuować?\n");
  // TST's cell stays empty, so the line holds the TST valid accuracy alone.
  EXPECT_EQ(r.out, "1.000000000000\r\n");
  r = Batch("evaluate --help");
  EXPECT_NE(r.out.find("continue is the window's Yes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no is its No"), std::string::npos) << r.out;
}

TEST(CliEvaluate, ControlBytesOfAFileAreShownEscapedOnStderr) {
  // A cell holding a terminal's commands (clear the screen, red) and a byte
  // that is not UTF-8: quoted in the error, escaped.
  TempDir dir;
  std::filesystem::copy_file(kIris / "TRN.txt", dir / "TRN.txt");
  std::filesystem::copy_file(kIris / "TSTvalid.txt", dir / "TSTvalid.txt");
  WriteBytes(dir / "TST.txt", "\x1b[2J\x1b[31m\xff 3.1 1.5 0.2 0\r\n");
  Result r = Batch("evaluate " + Quote(dir.path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvanek-batch: '\\x1b[2J\\x1b[31m\\xff' is not a valid floating point value\n");
  // A file name too.
  r = Batch("evaluate " + Quote(dir.path()) + " --valid \"$(printf 'no\\033]0;title\\007.txt')\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no\\x1b]0;title\\x07.txt\". No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

TEST(CliEvaluate, ErrorsAndUsage) {
  struct Case {
    std::string args;
    int status;
    std::string err_start;
  };
  TempDir empty;
  const Case cases[] = {
      {"evaluate " + Quote(empty.path()), 1, "tolvanek-batch: Cannot open file \""},
      {"evaluate " + Quote(kIris) + " --valid " + Quote(empty / "none.txt"), 1, "tolvanek-batch: Cannot open file \""},
      {"evaluate " + Quote(kIris) + " -k 5x", 1, "tolvanek-batch: '5x' is not a valid integer value\n"},
      {"evaluate " + Quote(kIris) + " -k -1", 1, "tolvanek-batch: Range check error\n"},
      {"evaluate " + Quote(kIris) + " --metric Hamming", 2, ""},
      {"evaluate " + Quote(kIris) + " --metric 5", 2, ""},
      {"evaluate " + Quote(kIris) + " --too-large-k ask", 2, ""},
      {"evaluate " + Quote(kIris) + " --decimal-separator ab", 2, ""},
      {"evaluate " + Quote(kIris) + " --decimal-separator 1", 2, ""},
      {"evaluate " + Quote(kIris) + " --no-such-option", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Batch(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
