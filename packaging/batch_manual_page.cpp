// Writes the manual page of tolvanek-batch from the program's own help: the
// top-level --help and the --help of every subcommand it lists, recursively,
// so that a new command or option shows in the page without editing it.
//
//   batch_manual_page PROGRAM SECTIONS OUTPUT
//
// PROGRAM is the built tolvanek-batch, SECTIONS a roff file appended after the
// generated sections (environment, exit status, see also), OUTPUT the page.
// The help is read in the layout of CLI11's formatter: a description, a
// "Usage:" line, then sections ("Options:", "Positionals:", "Subcommands:")
// whose entries are indented by two spaces, the name separated from its text
// by two or more spaces, and continuation lines indented deeper.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the program with these arguments and returns what it wrote on
// standard output; fails unless it exits with status 0.
std::string Run(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> copy = args;
  std::string exe = program;
  std::vector<char*> argv{exe.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot run " + program + ": " + std::strerror(spawned));
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string call = program;
    for (const auto& a : args) call += " " + a;
    throw std::runtime_error(call + " did not end with status 0");
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

size_t Indent(const std::string& line) { return line.find_first_not_of(' '); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The section that lists the commands ("Subcommands:", "SUBCOMMANDS:" in
// later CLI11 releases).
bool ListsCommands(const std::string& heading) { return Upper(heading) == "SUBCOMMANDS"; }

// Removes `word` and the spaces after it from the front of `s`, if it is there.
void DropWord(std::string& s, const std::string& word) {
  if (s.rfind(word, 0) != 0) return;
  const size_t next = s.find_first_not_of(' ', word.size());
  s.erase(0, next == std::string::npos ? s.size() : next);
}

struct Entry {
  std::string name;
  std::vector<std::string> text;
};

struct Section {
  std::string heading;  // without the colon
  std::vector<Entry> entries;
};

struct Help {
  std::vector<std::string> intro;  // the description, blank lines kept
  std::string usage;               // after "Usage: " and the program's path
  std::vector<Section> sections;
  std::vector<std::string> outro;  // unindented text after the sections
};

// Entries start at an indent of at most this; deeper lines continue the
// entry before them.
constexpr size_t kEntryIndent = 4;

Help Parse(const std::string& text, const std::string& program) {
  Help help;
  bool seen_usage = false;
  for (const std::string& line : Lines(text)) {
    if (!seen_usage) {
      if (line.rfind("Usage:", 0) == 0) {
        seen_usage = true;
        help.usage = line;
        DropWord(help.usage, "Usage:");
        DropWord(help.usage, program);
      } else {
        help.intro.push_back(line);
      }
      continue;
    }
    if (line.empty()) continue;
    const size_t indent = Indent(line);
    if (indent == 0) {
      if (line.back() == ':' && line.find("  ") == std::string::npos) {
        help.sections.push_back({line.substr(0, line.size() - 1), {}});
      } else {
        help.outro.push_back(line);
      }
      continue;
    }
    if (help.sections.empty()) {
      help.outro.push_back(line.substr(indent));
      continue;
    }
    Section& section = help.sections.back();
    if (indent <= kEntryIndent || section.entries.empty()) {
      const std::string rest = line.substr(indent);
      const size_t gap = rest.find("  ");
      Entry entry;
      entry.name = rest.substr(0, gap);
      if (gap != std::string::npos) entry.text.push_back(rest.substr(rest.find_first_not_of(' ', gap)));
      section.entries.push_back(entry);
    } else {
      section.entries.back().text.push_back(line.substr(indent));
    }
  }
  while (!help.intro.empty() && help.intro.back().empty()) help.intro.pop_back();
  return help;
}

// Text as roff shows it literally: backslashes escaped, hyphens as the
// hyphen-minus of options, no line taken for a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// "-h,--help" and "--metric M=Manhattan": the names bold, the
// argument italic.
std::string EntryName(const std::string& name) {
  const size_t space = name.find(' ');
  const std::string names = name.substr(0, space);
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t comma = names.find(',', from);
    out += "\\fB" + Roff(names.substr(from, comma - from)) + "\\fR";
    if (comma == std::string::npos) break;
    out += ",";
    from = comma + 1;
  }
  if (space != std::string::npos) out += " \\fI" + Roff(name.substr(space + 1)) + "\\fR";
  return out;
}

void Paragraphs(std::ostream& out, const std::vector<std::string>& lines) {
  bool open = false;
  for (const auto& line : lines) {
    if (line.empty()) {
      open = false;
      continue;
    }
    if (!open) out << ".PP\n";
    open = true;
    out << Roff(line) << "\n";
  }
}

void Entries(std::ostream& out, const Section& section) {
  for (const auto& entry : section.entries) {
    out << ".TP\n" << EntryName(entry.name) << "\n";
    for (const auto& t : entry.text) out << Roff(t) << "\n";
  }
}

struct Command {
  std::string path;  // "tolvanek-batch evaluate"
  Help help;
};

// The program and every subcommand under it, depth first, each with its help.
void Collect(const std::string& program, const std::string& name, std::vector<std::string> args,
             std::vector<Command>& commands) {
  std::vector<std::string> call = args;
  call.push_back("--help");
  Command command;
  command.path = name;
  for (const auto& a : args) command.path += " " + a;
  command.help = Parse(Run(program, call), program);
  // The usage repeats the command's words after the program; the page shows
  // them with the path.
  for (const auto& a : args) DropWord(command.help.usage, a);
  // A name whose text is joined to it by one space would show as a tag
  // holding the text: stop rather than write that page.
  for (const auto& section : command.help.sections) {
    for (const auto& entry : section.entries) {
      if (entry.text.empty()) {
        throw std::runtime_error("the help of " + command.path + " shows '" + entry.name +
                                 "' without a text two spaces or more apart from it");
      }
    }
  }
  commands.push_back(command);
  for (const auto& section : commands.back().help.sections) {
    if (!ListsCommands(section.heading)) continue;
    for (const auto& entry : section.entries) {
      std::vector<std::string> sub = args;
      sub.push_back(entry.name);
      Collect(program, name, sub, commands);
    }
  }
}


void Write(std::ostream& out, const std::string& name, const std::string& version,
           const std::vector<Command>& commands, const std::string& sections) {
  const Help& top = commands.front().help;
  std::string summary = top.intro.empty() ? name : top.intro.front();
  if (summary.rfind(name + ": ", 0) == 0) summary.erase(0, name.size() + 2);

  out << ".\\\" Made at build time from the --help of " << name << " and of each of its commands.\n";
  out << ".TH " << Roff(Upper(name)) << " 1 \"\" \"" << Roff(version) << "\" \"User Commands\"\n";
  out << ".SH NAME\n" << Roff(name) << " \\- " << Roff(summary) << "\n";
  out << ".SH SYNOPSIS\n";
  for (const auto& c : commands) {
    out << ".B " << Roff(c.path) << "\n" << Roff(c.help.usage) << "\n.br\n";
  }
  out << ".SH DESCRIPTION\n";
  Paragraphs(out, top.intro);
  Paragraphs(out, top.outro);
  for (const auto& section : top.sections) {
    out << ".SH " << (ListsCommands(section.heading) ? std::string("COMMANDS") : Roff(Upper(section.heading)))
        << "\n";
    Entries(out, section);
  }
  for (size_t i = 1; i < commands.size(); ++i) {
    const Command& c = commands[i];
    out << ".SS \"" << Roff(c.path) << "\"\n";
    out << "\\fB" << Roff(c.path) << "\\fR " << Roff(c.help.usage) << "\n";
    Paragraphs(out, c.help.intro);
    for (const auto& section : c.help.sections) {
      out << ".PP\n\\fI" << Roff(section.heading) << ":\\fR\n";
      Entries(out, section);
    }
    Paragraphs(out, c.help.outro);
  }
  out << sections;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: batch_manual_page PROGRAM SECTIONS OUTPUT\n";
    return 2;
  }
  try {
    const std::string program = std::filesystem::absolute(argv[1]).string();
    const std::string name = std::filesystem::path(program).filename().string();
    std::vector<std::string> version_lines = Lines(Run(program, {"--version"}));
    const std::string version = version_lines.empty() ? name : version_lines.front();
    std::vector<Command> commands;
    Collect(program, name, {}, commands);

    std::ifstream in(argv[2], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[2]);
    std::stringstream sections;
    sections << in.rdbuf();

    std::ostringstream page;
    Write(page, name, version, commands, sections.str());
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "batch_manual_page: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
