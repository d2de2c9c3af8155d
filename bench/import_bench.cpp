// tolvanek-batch import of a large CSV file, run as a program: the seconds
// and the peak memory (the largest resident set) of each run.
//
//   import_bench [--rows N] [--columns C] [--runs R] [--dir D] [-- OPTIONS...]
//
// Writes a CSV file of N rows (default 1,000,000) and C columns (default 20:
// C - 1 attributes with three decimals and the class) with a header line into
// D (default: a new temporary folder, removed at the end), then imports it R
// times (default 5) into a new folder with --seed 1, --quiet, '.' as the
// decimal separator and the OPTIONS given. Prints each run, the best and the
// median, and the goals: under 3 s, and a peak under 5 times the file's size.
// On a busy machine the processor time (user and system) of a run is the
// steadier figure; the seconds include the wait for the disk (the files are
// synced before they are renamed into place).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_data.hpp"

namespace fs = std::filesystem;

namespace {

void WriteCsv(const fs::path& path, long rows, int columns) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937 gen(20241215);
  tolvanek::bench::GeneratedValues values(gen);
  std::string line;
  for (int a = 1; a < columns; ++a) line += "a" + std::to_string(a) + ",";
  line += "class\n";
  std::fputs(line.c_str(), f);
  for (long r = 0; r < rows; ++r) {
    const int c = static_cast<int>(r % 3);
    line.clear();
    for (int a = 1; a < columns; ++a) {
      line += values.Value(c, a);
      line += ',';
    }
    line += tolvanek::bench::GeneratedValues::Decision(c);
    line += '\n';
    std::fputs(line.c_str(), f);
  }
  std::fclose(f);
}

struct Run {
  double seconds = 0;
  double cpu = 0;  // user and system time

  long peak_kib = 0;
  int status = -1;
};

Run Import(const fs::path& csv, const fs::path& out, const std::vector<std::string>& options) {
  std::vector<std::string> args = {TOLVANEK_BATCH_EXE, "import", csv.string(), "--out", out.string(), "--seed", "1",
                                   "--quiet", "--decimal-separator", "."};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  int columns = 20, runs = 5;
  fs::path dir;
  std::vector<std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      options.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: import_bench [--rows N] [--columns C] [--runs R] [--dir D] [-- OPTIONS...]\n");
      return 2;
    }
    if (a == "--rows") rows = std::atol(argv[++i]);
    else if (a == "--columns") columns = std::atoi(argv[++i]);
    else if (a == "--runs") runs = std::atoi(argv[++i]);
    else if (a == "--dir") dir = argv[++i];
  }
  const bool temporary = dir.empty();
  if (temporary) {
    std::string tmpl = (fs::temp_directory_path() / "import-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    dir = tmpl;
  }
  fs::create_directories(dir);
  const fs::path csv = dir / ("rows" + std::to_string(rows) + "x" + std::to_string(columns) + ".csv");
  if (!fs::exists(csv)) WriteCsv(csv, rows, columns);
  const double file_mib = static_cast<double>(fs::file_size(csv)) / (1 << 20);
  std::printf("%s: %ld rows x %d columns, %.1f MiB\n", csv.c_str(), rows, columns, file_mib);

  std::vector<Run> done;
  for (int r = 0; r < runs; ++r) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    sync();  // the runs start alike: nothing of the last one still being written
    const Run run = Import(csv, out, options);
    if (run.status != 0) {
      std::fprintf(stderr, "tolvanek-batch import ended with status %d\n", run.status);
      return 1;
    }
    std::printf("run %d: %.3f s (%.3f s of processor time), peak %.1f MiB (%.2f x the file)\n", r + 1, run.seconds,
                run.cpu, run.peak_kib / 1024.0, run.peak_kib / 1024.0 / file_mib);
    done.push_back(run);
  }
  fs::remove_all(dir / "out");
  std::sort(done.begin(), done.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  const Run& best = done.front();
  const Run& median = done[done.size() / 2];
  long peak = 0;
  for (const Run& r : done) peak = std::max(peak, r.peak_kib);
  std::printf("best %.3f s, median %.3f s (goal: under 3 s)\n", best.seconds, median.seconds);
  std::printf("peak %.1f MiB = %.2f x the file's %.1f MiB (goal: under 5 x)\n", peak / 1024.0, peak / 1024.0 / file_mib,
              file_mib);
  if (temporary) fs::remove_all(dir);
  return 0;
}
