// Data is never lost through the window's file commands. A save ("Zapisz
// TRN1 ...", "Zapisz", "Zapisz Acc..", "Zapisz wykres...") onto a file that
// cannot be written, onto a full disk (a file size limit, and a small tmpfs
// where one can be mounted), or interrupted by the end of the process in the
// middle of writing: the old file stays whole, the box tells why, and nothing
// else changes. Into a folder that cannot be written, a file that can is
// written in place and no new file is made. A load
// ("Wczytaj TRN ...", "Wczytaj TST ...", "Wczytaj TST valid...", "Wczytaj
// Acc...", "Wczytaj") of a file that vanishes after it was chosen or cannot be
// read: every table, the chart and the running flag stay as they were.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <csignal>
#include <functional>

#include "tests/ui/window_fixture.hpp"
#include "ui/chart_image.hpp"

namespace tolvanek::ui::testing {
namespace {

// Makes a file or a folder unwritable for this process: the immutable
// attribute when the process is root (whom permissions do not stop),
// read-only permissions otherwise. Undone when it goes.
class Unwritable {
 public:
  explicit Unwritable(const QString& path) : path_(QFile::encodeName(path).toStdString()) {
    if (::geteuid() == 0) {
      immutable_ = SetImmutable(true);
      ok_ = immutable_;
    } else {
      struct stat st {};
      ok_ = ::stat(path_.c_str(), &st) == 0 && ::chmod(path_.c_str(), st.st_mode & 0555) == 0;
      mode_ = st.st_mode & 07777;
    }
  }
  ~Unwritable() {
    if (immutable_) SetImmutable(false);
    if (!immutable_ && ok_) ::chmod(path_.c_str(), mode_);
  }
  bool ok() const { return ok_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  std::string path_;
  bool immutable_ = false;
  bool ok_ = false;
  mode_t mode_ = 0;
};

// A file size limit for this process; a write past it fails with EFBIG
// instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  struct rlimit old_ {};
  void (*old_signal_)(int) = nullptr;
};

// A tmpfs of a few pages mounted on a folder, where this process may mount.
class SmallDisk {
 public:
  explicit SmallDisk(const QString& folder) : path_(QFile::encodeName(folder).toStdString()) {
    QDir().mkpath(folder);
    ok_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k") == 0;
  }
  ~SmallDisk() {
    if (ok_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// The names in a folder, hidden ones included.
QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

std::string AllTables(TForm1& w) {
  std::string s;
  for (int n = 1; n <= 5; ++n) s += TableText(w.form().Grid(n)) + "--\n";
  return s + TableText(w.form().StringGrid6);
}

class DataLoss : public WindowTest {
 protected:
  // A window whose TRN1 and Acc hold large tables and whose chart is drawn.
  TForm1& MakeFilledWindow() {
    TForm1& w = MakeWindow();
    Table& trn1 = w.form().StringGrid5;
    Table& acc = w.form().StringGrid4;
    trn1.SetColCount(5);
    trn1.SetRowCount(3001);
    acc.SetRowCount(3001);
    for (int r = 1; r <= 3000; ++r) {
      trn1.SetCell(1, r, std::to_string(r) + ".25");
      trn1.SetCell(2, r, "2.5");
      trn1.SetCell(3, r, "3.75");
      trn1.SetCell(4, r, r % 2 ? "A" : "B");
      acc.SetCell(1, r, "0." + std::to_string(100000000000 + r));
      acc.SetCell(2, r, "0." + std::to_string(200000000000 + r));
    }
    w.form().macierz_opis(4);
    w.form().macierz_opis(5);
    w.RefreshGrids();
    w.RedrawChart();
    EXPECT_FALSE(w.Image1->Picture().isNull());
    return w;
  }

  struct SaveCommand {
    const char* name;
    QString file;
    std::function<void(TForm1&)> run;
  };
  std::vector<SaveCommand> SaveCommands() {
    return {
        {"Zapisz TRN1 ...", "trn1.txt", [](TForm1& w) { w.Zapisz1->trigger(); }},
        {"Zapisz", "acc.txt", [](TForm1& w) { w.Button4->click(); }},
        {"Zapisz Acc..", "acc.txt", [](TForm1& w) { w.ZapiszAcc1->trigger(); }},
        {"Zapisz wykres...", "chart.png", [](TForm1& w) { w.Image1->Zapiszwykres1->trigger(); }},
    };
  }

  // Runs a save that must fail onto `path`, which holds `old`: the old file
  // whole, one box in the program's words, no file left beside it, and no
  // table, nor the flag, changed.
  void ExpectFailedSave(TForm1& w, const SaveCommand& c, const QString& path, const QByteArray& old,
                        const QString& reason) {
    SCOPED_TRACE(c.name);
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList entries = Entries(folder);
    const std::string tables = AllTables(w);
    w.form().uruchomiony = true;
    dialogs.errors.clear();
    dialogs.save_answers = {path};
    c.run(w);
    EXPECT_EQ(ReadFile(path), old);
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(dialogs.errors[0], "Cannot create file \"" + path + "\". " + reason + ".");
    EXPECT_EQ(Entries(folder), entries);
    EXPECT_EQ(AllTables(w), tables);
    EXPECT_TRUE(w.form().uruchomiony);
    w.form().uruchomiony = false;
  }
};

TEST_F(DataLoss, ASaveOntoAFileThatCannotBeWrittenKeepsIt) {
  TForm1& w = MakeFilledWindow();
  for (const SaveCommand& c : SaveCommands()) {
    const QByteArray old = "the old contents\r\n";
    const QString path = WriteFile(QString("ro_") + c.file, old);
    Unwritable guard(path);
    if (!guard.ok()) GTEST_SKIP() << "no way to make a file unwritable here";
    ExpectFailedSave(w, c, path, old, ::geteuid() == 0 ? "Operation not permitted" : "Permission denied");
  }
}

TEST_F(DataLoss, ASaveIntoAFolderThatCannotBeWrittenWritesAnExistingFileInPlaceAndMakesNoNewOne) {
  TForm1& w = MakeFilledWindow();
  ASSERT_TRUE(QDir(Path(".")).mkdir("locked"));
  for (const SaveCommand& c : SaveCommands()) {
    SCOPED_TRACE(c.name);
    // What the command saves where it may.
    dialogs.save_answers = {Path("free_" + c.file)};
    c.run(w);
    const QByteArray saved = ReadFile(Path("free_" + c.file));
    ASSERT_FALSE(saved.isEmpty());

    const QString path = WriteFile("locked/" + c.file, "the old contents\r\n");
    Unwritable guard(Path("locked"));
    if (!guard.ok()) GTEST_SKIP() << "no way to make a folder unwritable here";
    const QStringList entries = Entries(Path("locked"));
    const std::string tables = AllTables(w);
    dialogs.errors.clear();
    dialogs.save_answers = {path};
    c.run(w);
    EXPECT_EQ(dialogs.errors, QStringList());
    EXPECT_EQ(ReadFile(path), saved);
    EXPECT_EQ(Entries(Path("locked")), entries);  // no file made beside it
    EXPECT_EQ(AllTables(w), tables);

    // A new file cannot be made there: the box says why, nothing is made.
    ExpectFailedSave(w, c, Path("locked/new_" + c.file), QByteArray(),
                     ::geteuid() == 0 ? "Operation not permitted" : "Permission denied");
  }
}

TEST_F(DataLoss, ASaveOntoAFullDiskKeepsTheOldFile) {
  TForm1& w = MakeFilledWindow();
  for (const SaveCommand& c : SaveCommands()) {
    const QByteArray old = "the old contents\r\n";
    const QString path = WriteFile(QString("limited_") + c.file, old);
    FileSizeLimit limit(1000);  // every new text and picture is larger
    ExpectFailedSave(w, c, path, old, "File too large");
  }
  // A real full disk, where a small tmpfs can be mounted.
  SmallDisk disk(Path("small"));
  if (!disk.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  for (const SaveCommand& c : SaveCommands()) {
    const QByteArray old(5000, 'o');  // two of the disk's two pages
    const QString path = WriteFile("small/" + c.file, old);
    ExpectFailedSave(w, c, path, old, "No space left on device");
    QFile::remove(path);
  }
}

TEST_F(DataLoss, ASaveInterruptedInTheMiddleOfWritingKeepsTheOldFile) {
  TForm1& w = MakeFilledWindow();
  for (const SaveCommand& c : SaveCommands()) {
    SCOPED_TRACE(c.name);
    const QByteArray old = "the old contents\r\n";
    const QString path = WriteFile(QString("cut_") + c.file, old);
    dialogs.save_answers = {path};
    // The process ends when its write passes the file size limit: the end of
    // the program in the middle of the save.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(30);
      std::signal(SIGXFSZ, SIG_DFL);
      struct rlimit lim {};
      ::getrlimit(RLIMIT_FSIZE, &lim);
      lim.rlim_cur = 1000;
      ::setrlimit(RLIMIT_FSIZE, &lim);
      c.run(w);
      ::_exit(0);
    }
    dialogs.save_answers.clear();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save ran to its end";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(ReadFile(path), old);
  }
}

TEST_F(DataLoss, ALoadOfAFileThatVanishesOrCannotBeReadChangesNothing) {
  TForm1& w = MakeWindow(QStringLiteral(TOLVANEK_EXAMPLES_DIR "/iris"));
  const char sep = w.form().decimal_separator;
  dialogs.open_answers = {WriteFile("acc.txt", QByteArray("0.5 0.4\r\n0.6 0.45\r\n").replace('.', sep))};
  w.Button3->click();
  ASSERT_TRUE(dialogs.errors.isEmpty());
  w.form().uruchomiony = true;
  const QImage chart = w.Image1->Picture();
  const std::string tables = AllTables(w);

  struct Load {
    const char* name;
    std::function<void()> run;
  };
  const Load loads[] = {
      {"Wczytaj TRN ...", [&] { w.Wczytaj1->trigger(); }},
      {"Wczytaj TST ...", [&] { w.WczytajTST1->trigger(); }},
      {"Wczytaj TST valid...", [&] { w.WczytajTSTvalid1->trigger(); }},
      {"Wczytaj Acc...", [&] { w.WczytakAcc1->trigger(); }},
      {"Wczytaj", [&] { w.Button3->click(); }},
  };
  struct Failure {
    const char* name;
    QString path;
    QString reason;
    bool vanishes;  // the file is there when chosen and gone when read
  };
  const Failure failures[] = {
      {"vanishes", Path("gone.txt"), "No such file or directory", true},
      {"a folder", QDir::cleanPath(Path(".")), "Is a directory", false},
      {"read fails", QStringLiteral("/proc/self/mem"), "Input/output error", false},
  };
  for (const Load& load : loads) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(load.name) + ": " + failure.name);
      dialogs.errors.clear();
      if (failure.vanishes) {
        WriteFile("gone.txt", "1 2 3\r\n");
        dialogs.while_open = [&] { QFile::remove(failure.path); };
      }
      dialogs.open_answers = {failure.path};
      load.run();
      dialogs.while_open = nullptr;
      ASSERT_EQ(dialogs.errors.size(), 1);
      EXPECT_EQ(dialogs.errors[0],
                "Cannot open file \"" + QDir::cleanPath(QFileInfo(failure.path).absoluteFilePath()) + "\". " +
                    failure.reason + ".");
      EXPECT_EQ(AllTables(w), tables);
      EXPECT_TRUE(w.form().uruchomiony);
      EXPECT_EQ(w.Image1->Picture(), chart);
    }
  }
  // Unreadable by permissions, where they stop this process.
  if (::geteuid() != 0) {
    const QString locked = WriteFile("locked.txt", "1 2 3\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    dialogs.errors.clear();
    dialogs.open_answers = {locked};
    w.Wczytaj1->trigger();
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].endsWith("Permission denied."));
    EXPECT_EQ(AllTables(w), tables);
  }
}

}  // namespace
}  // namespace tolvanek::ui::testing
