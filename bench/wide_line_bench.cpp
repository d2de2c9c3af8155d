// A table file whose first line is far wider than the rest: 100,000 tokens
// "1" on line 1, then 3,000 lines "1" (209 KB). Read as TRN as the window
// reads it, evaluated (series 0 against a TST and a TST valid of 40 objects
// and 4 attributes each: the wide table's short rows end the evaluation with
// the conversion error of their empty cells), then copied into TRN1 and
// StringGrid6 as Start does. After each step: the peak of the heap and of
// the resident size since the start, and the heap held then, above what the
// process held before the read, against the file's size.
//   build/bin/wide_line_bench [tokens] [lines] [test objects]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_data.hpp"
#include "bench/memory_meter.hpp"
#include "common/error.hpp"
#include "knn/knn.hpp"
#include "program/form.hpp"
#include "tables/text_form.hpp"

using namespace tolvanek;

namespace {

// Series 0 as Start makes it, into Acc cell (col, 1); the error that ends it
// is the result.
std::string Evaluate(Form& f, Table& test, int col) {
  try {
    f.odleglosci.SetLength(test.RowCount(), f.StringGrid1.RowCount());
    licz_confuzion(f, f.StringGrid1, test, "Seria0");
    licz_global(f, f.StringGrid1, test, col, 1);
    return f.StringGrid4.Cell(col, 1);
  } catch (const Error& e) {
    return e.text();
  }
}

struct Step {
  const char* name;
  long long heap;
  long long resident;
  long long held;
};

// Every step on a fresh program state; `report` prints the figures.
void Run(const std::filesystem::path& file, double file_size, int tests, bool report) {
  bench::QuietWindow w;
  Form f;
  f.window = &w;
  f.decimal_separator = '.';
  std::mt19937 gen(7);
  for (Table* t : {&f.StringGrid2, &f.StringGrid3}) {
    bench::Generate(*t, tests, 4, gen);
    WriteLabels(*t, false);
  }
  f.uruchomiony = true;

  bench::MemoryMeter meter;
  std::vector<Step> steps;
  auto done = [&](const char* name) {
    steps.push_back({name, meter.HeapPeakBytes(), meter.ResidentPeakBytes(), meter.HeapNowBytes()});
  };
  f.Memo1.LoadFromFile(file);
  f.pobierz_macierz(1);
  done("read into TRN");
  const std::string tst = Evaluate(f, f.StringGrid2, 1);
  done("+ evaluate TST");
  const std::string valid = Evaluate(f, f.StringGrid3, 2);
  done("+ evaluate TST valid");
  kopiuj_TRN(f.StringGrid1, f.StringGrid5);
  done("+ copy into TRN1");
  kopiuj_TRN(f.StringGrid1, f.StringGrid6);
  done("+ copy into StringGrid6");
  if (!report) return;

  std::printf("table: %d columns x %d rows\n", f.StringGrid1.ColCount(), f.StringGrid1.RowCount());
  std::printf("evaluation: TST \"%s\", TST valid \"%s\"\n", tst.c_str(), valid.c_str());
  std::printf("%-26s %27s %27s %27s\n", "after", "peak heap", "peak resident", "heap held");
  auto figure = [&](long long bytes) { std::printf(" %12.1f KiB %7.1fx file", bytes / 1024.0, bytes / file_size); };
  for (const Step& s : steps) {
    std::printf("%-26s", s.name);
    figure(s.heap);
    figure(s.resident);
    figure(s.held);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long tokens = argc > 1 ? std::atol(argv[1]) : 100000;
  const long lines = argc > 2 ? std::atol(argv[2]) : 3000;
  const int tests = argc > 3 ? std::atoi(argv[3]) : 40;
  const auto dir = std::filesystem::temp_directory_path() / ("tolvanek-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto small = dir / "small.txt";
  const auto wide = dir / "wide.txt";
  WriteFileAtomically(small, bench::WideFirstLine(10, 3));
  WriteFileAtomically(wide, bench::WideFirstLine(tokens, lines));
  const auto file_size = static_cast<double>(std::filesystem::file_size(wide));
  std::printf("file: %ld tokens on line 1, then %ld lines \"1\": %.0f bytes\n", tokens, lines, file_size);

  int status = 0;
  try {
    // Once on a small file first, so that the code and the threads the steps
    // use are in place before anything is measured.
    Run(small, 1, tests, false);
    Run(wide, file_size, tests, true);
  } catch (const std::bad_alloc&) {
    std::printf("out of memory\n");
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
