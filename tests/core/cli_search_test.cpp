// tolvanek-batch search, run as a program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tables/text_form.hpp"
#include "test_util.hpp"

using tolvanek::test::TempDir;
using tolvanek::test::WriteBytes;
namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs tolvanek-batch with these arguments in `cwd`, stdout and stderr to files.
Result Batch(const std::vector<std::string>& args, const TempDir& tmp, const fs::path& cwd = ".") {
  const fs::path out = tmp / "stdout", err = tmp / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    FILE* o = freopen(out.c_str(), "wb", stdout);
    FILE* e = freopen(err.c_str(), "wb", stderr);
    if (o == nullptr || e == nullptr) _exit(126);
    std::vector<char*> argv;
    std::string exe = TOLVANEK_BATCH_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  Result r;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

const std::string kIris = std::string(TOLVANEK_EXAMPLES_DIR) + "/iris";

TEST(CliSearch, HelpNamesEveryOption) {
  TempDir tmp;
  Result r = Batch({"search", "--help"}, tmp);
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"DIR", "--trn", "--tst", "--valid", "-k", "--metric", "--crossovers", "--mutations",
                             "--trials", "--stop", "--seed", "--acc", "--trn1", "--decimal-separator", "--quiet"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

// Bad input: a clear message, the right status, and no output file touched.
TEST(CliSearch, BadInputIsReportedAndWritesNothing) {
  TempDir tmp;
  WriteBytes(tmp / "bad.txt", "1 2 A\r\n3 x B\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--metric", "Hamming"}, 2, "unknown metric 'Hamming'"},
      {{"--decimal-separator", ".,"}, 2, "one character"},
      {{"--seed", "-3"}, 2, "--seed"},
      {{"--trials", "4O"}, 1, "tolvanek-batch: '4O' is not a valid integer value"},
      {{"-k", "five"}, 1, "tolvanek-batch: 'five' is not a valid integer value"},
      {{"--stop", "1.5"}, 1, "tolvanek-batch: '1.5' is not a valid integer value"},
      {{"--tst", (tmp / "missing.txt").string()}, 1, "tolvanek-batch: Cannot open file \""},
      {{"--trn", (tmp / "bad.txt").string()}, 1, "tolvanek-batch: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    WriteBytes(tmp / "Acc.txt", "keep\r\n");
    WriteBytes(tmp / "TRN1.txt", "keep\r\n");
    std::vector<std::string> args = {"search", kIris, "--seed", "1", "--quiet", "--acc", (tmp / "Acc.txt").string(),
                                     "--trn1", (tmp / "TRN1.txt").string()};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Result r = Batch(args, tmp);
    EXPECT_EQ(r.status, k.status);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(tmp / "Acc.txt"), "keep\r\n");
    EXPECT_EQ(Slurp(tmp / "TRN1.txt"), "keep\r\n");
  }
}

}  // namespace
