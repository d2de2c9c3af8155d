// tolvanek-batch search --checkpoint FILE: a search that a kill, a
// preemption or a time limit ends goes on where it was when started again
// with the same arguments.
//
// After every accepted series the file is replaced (a temporary file renamed
// over it) by what the run needs to go on: the accepted TRN1, the Acc table
// so far, the random source's state and the row of the next series (the
// early-stop rule reads its counts from Acc itself). Beside them it holds what
// the run was made from: a fingerprint of each data file and every argument
// that changes a result. A run started with such a file goes on from it,
// and ends with the Acc and TRN1 of a run never interrupted; a file made for
// other data or arguments is refused, naming what differs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/search.hpp"
#include "search/search.hpp"
#include "tables/table.hpp"

namespace tolvanek::checkpoint {

// What a checkpoint belongs to: named items, compared one by one.
struct Identity {
  std::vector<std::pair<std::string, std::string>> items;
  // A data file by its size and a fingerprint of its bytes.
  void AddFile(const std::string& name, const std::filesystem::path& path);
  void Add(const std::string& name, const std::string& value) { items.emplace_back(name, value); }
};

// The state a search goes on from.
struct SavedRun {
  int32_t next_row = 2;
  bool stop = false;
  uint64_t draws = 0;
  std::string random;
  Table acc;
  Table trn1;
};

// The file's text, and the text read back (raising a clear error for a file
// that is not a checkpoint, or is cut short).
std::string Encode(const Identity& identity, const SavedRun& run);
std::pair<Identity, SavedRun> Decode(const std::string& bytes, const std::string& shown_name);

// Raises, naming every item that differs, when `saved` is not `now`.
void RequireSame(const Identity& saved, const Identity& now, const std::string& shown_name);

class Checkpoint final : public SeriesRecord {
 public:
  // Reads the file when there is one (refusing one of another search);
  // `writes`: this process replaces it after each accepted series (under MPI
  // only rank 0 does).
  Checkpoint(std::filesystem::path file, Identity identity, bool writes);

  bool Resume(Form& f, int32_t& next_row, bool& stop) override;
  void Accepted(Form& f, int32_t next_row, bool stop) override;

  // Whether the run goes on from the file.
  bool Resumes() const { return saved_.has_value(); }

 private:
  std::filesystem::path file_;
  Identity identity_;
  bool writes_;
  std::optional<SavedRun> saved_;
  int64_t written_ = 0;
  int64_t kill_after_ = -1;  // tests: the process kills itself after this many writes
};

// The checkpoint of a search command: its three files and every argument
// that changes the run (`seed` empty: the clock's, taken when the run begins).
std::unique_ptr<Checkpoint> ForSearch(const std::filesystem::path& file, const cli::SearchSetup& setup,
                                      const std::string& seed, char decimal_separator, bool writes);

}  // namespace tolvanek::checkpoint
