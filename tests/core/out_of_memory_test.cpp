// Room running out in the middle of the work of a load, a paste, a copy or
// the batch program: the user is told "Out of memory" and nothing that was
// there before has changed. Each operation is run with its first, second,
// third ... allocation failing until it runs through.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "common/error.hpp"
#include "program/form.hpp"
#include "tables/text_form.hpp"
#include "test_util.hpp"
#include "allocation_failure.hpp"

using namespace tolvanek;
using tolvanek::test::t_fail_in;

namespace {

// Everything a user can see of the program's tables and buffer.
std::string State(const Form& f) {
  std::string s;
  const Table* tables[] = {&f.StringGrid1, &f.StringGrid2, &f.StringGrid3,
                           &f.StringGrid4, &f.StringGrid5, &f.StringGrid6};
  for (const Table* t : tables) {
    s += std::to_string(t->ColCount()) + "x" + std::to_string(t->RowCount()) + "\n";
    // Beyond the counts too: cells kept there must stay.
    for (int32_t r = 0; r < t->RowCount() + 3; ++r) {
      for (int32_t c = 0; c < t->ColCount() + 3; ++c) s += std::string(t->CellView(c, r)) + "|";
      s += "\n";
    }
  }
  return s;
}

// Runs `work` with its n-th allocation failing, for n = 0, 1, 2, ... until it
// runs through without meeting the failure; after every failure the state
// must be as before. Returns how many allocations failed in turn.
int FailEachAllocation(const std::function<void()>& work, const std::function<std::string()>& state) {
  const std::string before = state();
  for (long n = 0;; ++n) {
    std::string error;
    t_fail_in = n;
    try {
      work();
    } catch (const std::exception& e) {
      error = FailureText(e);
    }
    const bool failed = t_fail_in < 0;
    t_fail_in = -1;
    if (!failed) {
      EXPECT_EQ(error, "");
      return static_cast<int>(n);
    }
    EXPECT_EQ(error, "Out of memory") << "allocation " << n;
    EXPECT_EQ(state(), before) << "allocation " << n;
    if (error.empty() || state() != before) return static_cast<int>(n);
  }
}

// A program whose tables all hold something, cells outside the counts too.
void Fill(Form& f) {
  f.Memo1.SetText("1 2 3.25 A\r\n4 5 6 B\r\n7 8 9 longer-class-name\r\n");
  for (int n = 1; n <= 3; ++n) f.pobierz_macierz(n);
  f.Memo1.SetText("0.5 0.25\r\n");
  f.pobierz_macierz(4);
  kopiuj_TRN(f.StringGrid1, f.StringGrid5);
  kopiuj_TRN(f.StringGrid1, f.StringGrid6);
  f.StringGrid1.SetCell(7, 2, "kept outside");
  f.StringGrid5.SetCell(1, 9, "also outside");
}

TEST(OutOfMemory, ALoadOrAPasteChangesNothing) {
  // A wider text with long tokens and fewer lines, into a table holding data.
  const std::string text = "10 20 30 40 50 60 a-very-long-token-indeed\r\n1\r\n\r\n'x y' z 0.000000000001\r\n";
  for (int n : {1, 2, 4}) {
    SCOPED_TRACE(n);
    Form f;
    Fill(f);
    const int runs = FailEachAllocation(
        [&] {
          f.Memo1.SetText(text);  // the clipboard's text, or the file's
          f.pobierz_macierz(n);
        },
        [&] { return State(f); });
    EXPECT_GT(runs, 5);
    EXPECT_EQ(f.Grid(n).CellView(7, 1), "a-very-long-token-indeed");
  }
}

TEST(OutOfMemory, AFileReadChangesNothing) {
  test::TempDir dir;
  test::WriteBytes(dir / "t.txt", "1 2 3\r\n4 5 6\r\n");
  Form f;
  Fill(f);
  f.Memo1.SetText("what the buffer held\r\n");
  const int runs = FailEachAllocation([&] { f.Memo1.LoadFromFile(dir / "t.txt"); },
                                      [&] { return State(f) + f.Memo1.Text(); });
  EXPECT_GT(runs, 1);
  EXPECT_EQ(f.Memo1.Text(), "1 2 3\r\n4 5 6\r\n");
}

TEST(OutOfMemory, CopyingATableChangesNothing) {
  Form f;
  Fill(f);
  // Into TRN1 and into the hidden copy, as Start and Stop do, and the text
  // form for the clipboard or a file (which only the buffer receives).
  f.StringGrid2.SetCell(1, 1, "changed");
  EXPECT_GT(FailEachAllocation([&] { kopiuj_TRN(f.StringGrid2, f.StringGrid5); }, [&] { return State(f); }), 0);
  f.StringGrid3.SetCell(2, 1, "a text too long for its slot");
  EXPECT_GT(FailEachAllocation([&] { kopiuj_TRN(f.StringGrid3, f.StringGrid6); }, [&] { return State(f); }), 0);
  EXPECT_EQ(f.StringGrid6.CellView(2, 1), "a text too long for its slot");
  EXPECT_GT(FailEachAllocation([&] { f.zapisz_macierz(1); }, [&] { return State(f); }), 1);
  EXPECT_EQ(f.Memo1.Line(2), "7 8 9 longer-class-name");
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs tolvanek-batch under an address-space limit, capturing stderr.
struct Outcome {
  int status = -1;
  std::string err;
};
Outcome BatchWithin(rlim_t bytes, const std::vector<std::string>& args, const std::filesystem::path& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit lim {bytes, bytes};
    ::setrlimit(RLIMIT_AS, &lim);
    std::freopen(err.c_str(), "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> argv{const_cast<char*>(TOLVANEK_BATCH_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TOLVANEK_BATCH_EXE, argv.data());
    std::_Exit(127);
  }
  int rc = 0;
  ::waitpid(pid, &rc, 0);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFileBytes(err)};
}
#endif

TEST(OutOfMemory, TheBatchProgramSaysSoAndWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitiser reserves more address space than any limit would leave";
#else
  // The room the program needs just to start (its libraries, Qt's among
  // them), found by trying; the limit leaves 64 MiB beyond it.
  test::TempDir dir;
  rlim_t start_room = rlim_t{32} << 20;
  while (BatchWithin(start_room, {"--version"}, dir / "err.txt").status != 0) {
    start_room += rlim_t{16} << 20;
    ASSERT_LT(start_room, rlim_t{4} << 30) << "tolvanek-batch --version does not run at all";
  }
  const rlim_t limit = start_room + (rlim_t{64} << 20);
  // Two million objects: far more room than the limit leaves.
  std::string big;
  for (int i = 0; i < 2000000; ++i) big += "1 a\r\n";
  test::WriteBytes(dir / "TRN.txt", big);
  test::WriteBytes(dir / "TST.txt", "1 a\r\n");
  test::WriteBytes(dir / "TSTvalid.txt", "1 a\r\n");
  const std::string folder = dir.path().string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"evaluate", folder},
        std::vector<std::string>{"search", folder, "--seed", "1", "--acc", (dir / "acc.txt").string(), "--trn1",
                                 (dir / "trn1.txt").string()}}) {
    SCOPED_TRACE(args[0]);
    const Outcome o = BatchWithin(limit, args, dir / "err.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "tolvanek-batch: Out of memory\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "acc.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "trn1.txt"));
  }
#endif
}

}  // namespace
