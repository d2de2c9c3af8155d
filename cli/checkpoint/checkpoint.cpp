#include "cli/checkpoint/checkpoint.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/terminal_text.hpp"
#include "common/error.hpp"
#include "common/numbers.hpp"
#include "tables/text_form.hpp"

namespace tolvanek::checkpoint {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "tolvanek search checkpoint 1\n";

// 64-bit FNV-1a over the bytes, read in pieces.
std::string FileFingerprint(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "unreadable";
  uint64_t h = 0xcbf29ce484222325ULL;
  uint64_t size = 0;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) {
      h ^= static_cast<unsigned char>(buffer[i]);
      h *= 0x100000001b3ULL;
    }
    size += got;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%llu bytes, %016llx", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(h));
  return text;
}

// Every text as its length, a colon and its bytes: any byte can stand in it.
void Put(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void PutTable(std::string& out, const Table& t) {
  Put(out, std::to_string(t.ColCount()) + " " + std::to_string(t.RowCount()));
  out += '\n';
  for (int32_t r = 0; r < t.RowCount(); ++r) {
    for (int32_t c = 0; c < t.ColCount(); ++c) Put(out, t.CellView(c, r));
    out += '\n';
  }
}

class Reader {
 public:
  Reader(const std::string& bytes, const std::string& shown) : bytes_(bytes), shown_(shown) {}

  std::string Text() {
    size_t len = 0;
    size_t digits = 0;
    while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9' && digits < 19) {
      len = len * 10 + static_cast<size_t>(bytes_[pos_++] - '0');
      ++digits;
    }
    if (digits == 0 || pos_ >= bytes_.size() || bytes_[pos_] != ':' || bytes_.size() - pos_ - 1 < len) Bad();
    ++pos_;
    std::string text = bytes_.substr(pos_, len);
    pos_ += len;
    return text;
  }
  void Line() {
    if (pos_ >= bytes_.size() || bytes_[pos_] != '\n') Bad();
    ++pos_;
  }
  bool At(char c) const { return pos_ < bytes_.size() && bytes_[pos_] == c; }
  int64_t Integer() {
    const std::string text = Text();
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') Bad();
    return v;
  }
  Table ReadTable() {
    const std::string counts = Text();
    Line();
    long long cols = 0;
    long long rows = 0;
    if (std::sscanf(counts.c_str(), "%lld %lld", &cols, &rows) != 2 || cols < 1 || rows < 1 || cols > INT32_MAX ||
        rows > INT32_MAX) {
      Bad();
    }
    Table t(static_cast<int32_t>(cols), static_cast<int32_t>(rows));
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) t.SetCell(c, r, Text());
      Line();
    }
    return t;
  }
  void Magic() {
    if (bytes_.compare(0, kMagic.size(), kMagic) != 0) Bad();
    pos_ = kMagic.size();
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }
  [[noreturn]] void Bad() const {
    Raise("The checkpoint " + shown_ + " is not a checkpoint of a search, or it is cut short");
  }

 private:
  const std::string& bytes_;
  const std::string& shown_;
  size_t pos_ = 0;
};

std::string ShownPath(const fs::path& p) { return "\"" + TerminalText(p.string()) + "\""; }

}  // namespace

void Identity::AddFile(const std::string& name, const fs::path& path) { Add(name, FileFingerprint(path)); }

std::string Encode(const Identity& identity, const SavedRun& run) {
  std::string out(kMagic);
  for (const auto& [name, value] : identity.items) {
    Put(out, name);
    Put(out, value);
    out += '\n';
  }
  out += '\n';
  Put(out, std::to_string(run.next_row));
  Put(out, run.stop ? "1" : "0");
  Put(out, std::to_string(run.draws));
  Put(out, run.random);
  out += '\n';
  PutTable(out, run.acc);
  PutTable(out, run.trn1);
  return out;
}

std::pair<Identity, SavedRun> Decode(const std::string& bytes, const std::string& shown_name) {
  Reader in(bytes, shown_name);
  in.Magic();
  Identity identity;
  while (!in.At('\n')) {
    std::string name = in.Text();
    std::string value = in.Text();
    in.Line();
    identity.Add(name, value);
  }
  in.Line();
  SavedRun run;
  const int64_t row = in.Integer();
  const int64_t stop = in.Integer();
  const int64_t draws = in.Integer();
  run.random = in.Text();
  in.Line();
  if (row < 2 || row > INT32_MAX || (stop != 0 && stop != 1) || draws < 0) in.Bad();
  run.next_row = static_cast<int32_t>(row);
  run.stop = stop == 1;
  run.draws = static_cast<uint64_t>(draws);
  run.acc = in.ReadTable();
  run.trn1 = in.ReadTable();
  if (!in.AtEnd() || run.acc.RowCount() != run.next_row) in.Bad();
  return {std::move(identity), std::move(run)};
}

void RequireSame(const Identity& saved, const Identity& now, const std::string& shown_name) {
  std::string differ;
  auto find = [](const Identity& id, const std::string& name) -> const std::string* {
    for (const auto& [n, v] : id.items) {
      if (n == name) return &v;
    }
    return nullptr;
  };
  for (const auto& [name, value] : now.items) {
    const std::string* there = find(saved, name);
    if (there != nullptr && *there == value) continue;
    if (!differ.empty()) differ += "; ";
    differ += name + " (" + (there ? TerminalText(*there) : std::string("none")) + " in the checkpoint, " +
              TerminalText(value) + " now)";
  }
  for (const auto& [name, value] : saved.items) {
    if (find(now, name) == nullptr) differ += (differ.empty() ? "" : "; ") + name + " (not used now)";
  }
  if (!differ.empty()) {
    Raise("The checkpoint " + shown_name + " belongs to another search; what differs: " + differ +
          ". Remove it, or give another file, to start afresh");
  }
}

Checkpoint::Checkpoint(fs::path file, Identity identity, bool writes)
    : file_(std::move(file)), identity_(std::move(identity)), writes_(writes) {
  if (const char* kill = std::getenv("TOLVANEK_TEST_KILL_AFTER_CHECKPOINTS")) kill_after_ = std::atoll(kill);
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  const std::string shown = ShownPath(file_);
  auto [saved_identity, run] = Decode(ReadFileBytes(file_), shown);
  RequireSame(saved_identity, identity_, shown);
  saved_ = std::move(run);
}

bool Checkpoint::Resume(Form& f, int32_t& next_row, bool& stop) {
  if (!saved_) return false;
  const SavedRun& s = *saved_;
  if (!f.random.Restore(s.random)) Raise("The checkpoint " + ShownPath(file_) + " holds no state of the random source");
  f.random.draws = s.draws;
  kopiuj_TRN(s.acc, f.StringGrid4);
  kopiuj_TRN(s.trn1, f.StringGrid5);
  kopiuj_TRN(s.trn1, f.StringGrid6);
  next_row = s.next_row;
  stop = s.stop;
  return true;
}

void Checkpoint::Accepted(Form& f, int32_t next_row, bool stop) {
  if (!writes_) return;
  SavedRun run;
  run.next_row = next_row;
  run.stop = stop;
  run.draws = f.random.draws;
  run.random = f.random.State();
  kopiuj_TRN(f.StringGrid4, run.acc);
  kopiuj_TRN(f.StringGrid6, run.trn1);
  WriteFileAtomically(file_, Encode(identity_, run));
  ++written_;
  if (kill_after_ >= 0 && written_ >= kill_after_) std::raise(SIGKILL);
}

std::unique_ptr<Checkpoint> ForSearch(const fs::path& file, const cli::SearchSetup& setup, const std::string& seed,
                                      char decimal_separator, bool writes) {
  Identity id;
  id.AddFile("TRN", setup.trn);
  id.AddFile("TST", setup.tst);
  id.AddFile("TST valid", setup.valid);
  id.Add("--metric", std::to_string(setup.metric));
  const char* const names[] = {"-k", "--crossovers", "--mutations", "--trials", "--stop"};
  for (size_t i = 0; i < setup.edits.size(); ++i) id.Add(names[i], setup.edits[i]);
  id.Add("--seed", seed.empty() ? std::string("the clock's") : seed);
  id.Add("--decimal-separator", std::string(1, decimal_separator));
  return std::make_unique<Checkpoint>(file, std::move(id), writes);
}

}  // namespace tolvanek::checkpoint
