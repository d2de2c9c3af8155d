// Runs tolvanek-batch as a program, for the tests of its commands.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace tolvanek::test {

struct Result {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out, err;
};

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs tolvanek-batch with these arguments in `cwd`, stdout and stderr to files.
inline Result Batch(const std::vector<std::string>& args, const TempDir& tmp, const std::filesystem::path& cwd = ".") {
  const std::filesystem::path out = tmp / "stdout", err = tmp / "stderr";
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

}  // namespace tolvanek::test
