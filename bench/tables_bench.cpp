// Reads a generated 200,000-line x 20-column file into a table and writes it
// back, reporting seconds each way and the peak memory of the process.
//   build/bin/tables_bench [lines] [columns]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "program/form.hpp"
#include "tables/text_form.hpp"

using namespace tolvanek;
using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// ru_maxrss is the peak resident size of the whole process so far, in KiB on Linux, and it never
// falls.
static long PeakKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int main(int argc, char** argv) {
  // Optional arguments are the line count and the column count. The last column holds a class 0, 1
  // or 2 and the others hold values with four decimals.
  const long lines = argc > 1 ? std::atol(argv[1]) : 200000;
  const int cols = argc > 2 ? std::atoi(argv[2]) : 20;
  const auto dir = std::filesystem::temp_directory_path() / ("tolvanek-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.txt";
  const auto out = dir / "out.txt";
  {
    std::mt19937 gen(42);
    std::uniform_real_distribution<double> value(0.0, 100.0);
    std::string text;
    char buf[32];
    for (long i = 0; i < lines; ++i) {
      for (int c = 0; c < cols - 1; ++c) {
        std::snprintf(buf, sizeof buf, "%.4f ", value(gen));
        text += buf;
      }
      text += std::to_string(i % 3);
      // Each line is a space-separated value list, then the class, then CRLF.
      text += "\r\n";
    }
    WriteFileAtomically(in, text);
  }
  const auto file_size = std::filesystem::file_size(in);
  // The baseline is already a peak. It includes the generated text, whose string is freed at the
  // end of the block above but still counts in ru_maxrss.
  const long base_kib = PeakKiB();

  Form f;
  auto t0 = Clock::now();
  f.Memo1.LoadFromFile(in);
  f.pobierz_macierz(1);
  auto t1 = Clock::now();
  f.zapisz_macierz(1);
  f.Memo1.SaveToFile(out);
  auto t2 = Clock::now();
  const long peak_kib = PeakKiB();

  // Only the sizes of the two files are compared, not their bytes; the exit code is 1 when they
  // differ.
  const bool same = std::filesystem::file_size(out) == file_size;
  std::printf("file: %ld lines x %d columns, %.1f MiB\n", lines, cols, file_size / 1048576.0);
  std::printf("read  (file -> buffer -> table): %.3f s\n", Seconds(t0, t1));
  std::printf("write (table -> buffer -> file): %.3f s\n", Seconds(t1, t2));
  // The last figure is peak bytes over file bytes: a 40 MiB file with a 120 MiB peak prints 3.00x.
  std::printf("peak memory: %.1f MiB (%.1f MiB before reading), %.2fx the file\n", peak_kib / 1024.0,
              base_kib / 1024.0, (peak_kib * 1024.0) / static_cast<double>(file_size));
  std::printf("round trip same size: %s\n", same ? "yes" : "NO");
  std::filesystem::remove_all(dir);
  return same ? 0 : 1;
}
