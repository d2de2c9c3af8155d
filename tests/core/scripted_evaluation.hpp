// A scripted evaluation for driving the search run in tests. licz_confuzion
// acts out the real one's contract with the window (status caption, progress
// 0, events, then per test object: progress q, events, return if the running
// flag is cleared); licz_global writes the next scripted accuracy into the Acc
// table, writes nothing, or raises. Every call is recorded.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/numbers.hpp"
#include "program/form.hpp"
#include "search/search.hpp"

namespace tolvanek::test {

// What one licz_global call does.
struct Vote {
  std::optional<double> accuracy;  // nullopt: writes nothing (the user said No)
  std::string raise;               // not empty: raises this error instead
};
inline Vote Acc(double v) { return Vote{v, {}}; }
inline Vote Nothing() { return Vote{std::nullopt, {}}; }
inline Vote Raises(std::string message) { return Vote{std::nullopt, std::move(message)}; }

struct EvalCall {
  bool global = false;       // false: licz_confuzion, true: licz_global
  const Table* R = nullptr;  // training table
  const Table* T = nullptr;  // test table
  std::string caption;       // licz_confuzion
  int col = 0, row = 0;      // licz_global
  int32_t matrix_rows = 0, matrix_cols = 0;  // odleglosci when called
  std::string trn1;          // TRN1 in its text form when called
};

class ScriptedEvaluation : public Evaluation {
 public:
  std::deque<Vote> votes;
  std::vector<EvalCall> calls;
  // Test objects walked by licz_confuzion; -1: every object of T.
  int objects = -1;
  // Runs at every call before it does its work (may throw, may serve
  // commands); gets the call's number from 0.
  std::function<void(Form&, const EvalCall&, size_t)> on_call;

  void licz_confuzion(Form& f, Table& R, Table& T, const std::string& caption) override {
    EvalCall c = Record(f, false, R, T);
    c.caption = caption;
    Begin(f, c);
    f.window->SetStatusText(caption);
    f.window->SetProgressPosition(0);
    f.window->ProcessMessages();
    const int n = objects < 0 ? T.RowCount() - 1 : objects;
    for (int q = 1; q <= n; ++q) {
      f.window->SetProgressPosition(q);
      f.window->ProcessMessages();
      if (!f.uruchomiony) return;
    }
  }

  void licz_global(Form& f, Table& R, Table& T, int col, int row) override {
    EvalCall c = Record(f, true, R, T);
    c.col = col;
    c.row = row;
    Begin(f, c);
    if (votes.empty()) throw Error("test script: no vote left");
    Vote v = votes.front();
    votes.pop_front();
    if (!v.raise.empty()) throw Error(v.raise);
    if (v.accuracy) f.StringGrid4.SetCell(col, row, FormatFixed(*v.accuracy, 12, f.decimal_separator));
  }

  // The captions of the licz_confuzion calls, in order.
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (!c.global) out.push_back(c.caption);
    }
    return out;
  }
  size_t Globals() const {
    size_t n = 0;
    for (const auto& c : calls) n += c.global ? 1 : 0;
    return n;
  }

 private:
  static EvalCall Record(Form& f, bool global, Table& R, Table& T) {
    EvalCall c;
    c.global = global;
    c.R = &R;
    c.T = &T;
    c.matrix_rows = f.odleglosci.Rows();
    c.matrix_cols = f.odleglosci.Cols();
    TextBuffer b;
    TableToBuffer(f.StringGrid5, b);
    c.trn1 = b.Text();
    return c;
  }
  void Begin(Form& f, EvalCall& c) {
    calls.push_back(c);
    // A copy: the hook may start a nested run that records further calls.
    if (on_call) on_call(f, c, calls.size() - 1);
  }
};

}  // namespace tolvanek::test
