// Measures the share of a run's time that the window spends letting events
// run and showing progress, on generated tables: TRN of 2,000 objects, TST and
// TST valid of 1,000, 20 attributes, three classes; k = 5, "Manhattan", the
// window's default crossovers, mutations, trials and stop; a fixed seed.
//
// The same run is timed three ways: the batch program (tolvanek-batch search,
// a process without a window), the window as the user has it, and the same
// window with event handling and progress turned off. The share is
// 1 - baseline / window.
//
//   window_events_bench [--batch PATH] [--repeat N] [--seed S]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ui/tform1.hpp"

namespace {

using tolvanek::ui::TForm1;

constexpr int kTrn = 2000;
constexpr int kTst = 1000;
constexpr int kAttributes = 20;

QByteArray Table(std::mt19937& rng, int objects) {
  std::normal_distribution<double> noise(0.0, 1.0);
  QByteArray text;
  char cell[32];
  for (int i = 0; i < objects; ++i) {
    const int decision = i % 3;
    QByteArray line;
    for (int a = 0; a < kAttributes; ++a) {
      // Classes overlap, so the accuracy stays well below 1.
      const double centre = (a % 3 == decision) ? 0.8 : 0.0;
      std::snprintf(cell, sizeof cell, "%.3f", centre + noise(rng));
      line += cell;
      line += ' ';
    }
    line += QByteArray::number(decision);
    text += line + "\r\n";
  }
  return text;
}

bool Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The window with event handling and progress turned off: the run's own work.
class QuietForm : public TForm1 {
 public:
  void ProcessMessages() override {}
  void SetProgressPosition(int32_t) override {}
};

// The window that counts how often events were let run.
class CountingForm : public TForm1 {
 public:
  long calls = 0;
  void ProcessMessages() override {
    ++calls;
    TForm1::ProcessMessages();
  }
};

struct WindowRun {
  double seconds = 0;
  QByteArray acc;
  long calls = 0;
};

template <typename Form>
WindowRun RunWindow(const QString& dir, uint64_t seed) {
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir);
  Form w;
  QDir::setCurrent(old);
  w.show();
  QCoreApplication::processEvents();
  w.form().random.fixed_seed = seed;
  QElapsedTimer clock;
  clock.start();
  w.Button2->click();
  WindowRun run;
  run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  w.form().zapisz_macierz(4);
  run.acc = QByteArray::fromStdString(w.form().Memo1.Text());
  if constexpr (std::is_same_v<Form, CountingForm>) run.calls = w.calls;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString batch = QCoreApplication::applicationDirPath() + "/tolvanek-batch";
  int repeat = 3;
  uint64_t seed = 7;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--batch") batch = args[i + 1];
    if (args[i] == "--repeat") repeat = std::max(1, args[i + 1].toInt());
    if (args[i] == "--seed") seed = args[i + 1].toULongLong();
  }

  QTemporaryDir dir;
  std::mt19937 rng(20240611);
  if (!dir.isValid() || !Write(dir.filePath("TRN.txt"), Table(rng, kTrn)) ||
      !Write(dir.filePath("TST.txt"), Table(rng, kTst)) || !Write(dir.filePath("TSTvalid.txt"), Table(rng, kTst))) {
    std::fprintf(stderr, "cannot write the tables\n");
    return 1;
  }

  std::vector<double> batch_s, window_s, quiet_s;
  QByteArray batch_acc, window_acc, quiet_acc;
  long calls = 0;
  for (int i = 0; i < repeat; ++i) {
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(batch, {"search", dir.path(), "-k", "5", "--metric", "Manhattan", "--crossovers", "40", "--mutations",
                    "40", "--trials", "10", "--stop", "1", "--seed", QString::number(seed), "--quiet", "--acc",
                    dir.filePath("acc_batch.txt")});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
      std::fprintf(stderr, "%s failed: %s\n", qPrintable(batch), p.readAllStandardError().constData());
      return 1;
    }
    batch_s.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    QFile f(dir.filePath("acc_batch.txt"));
    if (f.open(QIODevice::ReadOnly)) batch_acc = f.readAll();

    WindowRun w = RunWindow<CountingForm>(dir.path(), seed);
    window_s.push_back(w.seconds);
    window_acc = w.acc;
    calls = w.calls;
    WindowRun q = RunWindow<QuietForm>(dir.path(), seed);
    quiet_s.push_back(q.seconds);
    quiet_acc = q.acc;
  }

  const double b = Median(batch_s), win = Median(window_s), q = Median(quiet_s);
  std::printf("TRN %d, TST %d, TST valid %d objects, %d attributes; seed %llu; median of %d\n", kTrn, kTst, kTst,
              kAttributes, static_cast<unsigned long long>(seed), repeat);
  std::printf("same run in all three: %s (%d series)\n",
              (batch_acc == window_acc && window_acc == quiet_acc) ? "yes" : "NO",
              static_cast<int>(window_acc.count('\n')));
  std::printf("batch program          %8.3f s\n", b);
  std::printf("window, quiet          %8.3f s\n", q);
  std::printf("window                 %8.3f s   (%ld times events were let run, %.2f us each over the quiet window)\n",
              win, calls, calls > 0 ? (win - q) / static_cast<double>(calls) * 1e6 : 0.0);
  std::printf("share of events and progress: %.1f %% against the batch program, %.1f %% against the quiet window\n",
              100.0 * (1.0 - b / win), 100.0 * (1.0 - q / win));
  return 0;
}
