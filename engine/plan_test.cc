#include "plan.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace updateToQuelmira2 {
namespace {

// A project of the cases: its file and copy as small numbers (0: none, for
// a file that could not be found), what it holds and the most its copy
// takes. Copies are written on file system 1.
struct Project {
  int file = 1;
  int copy = 0;
  uint64_t memory = 0;
  uint64_t copy_size = 0;
};

FileIdentity identity(int number) { return {1, static_cast<uint64_t>(number)}; }

PlannedProject planned(const Project& p, uint64_t room) {
  PlannedProject project;
  if (p.file) project.file = identity(p.file);
  if (p.copy) project.copy.emplace(identity(100), std::to_string(p.copy));
  project.memory = p.memory;
  project.copy_size = p.copy_size;
  project.copy_room = room;
  return project;
}

// Plays `steps` on a plan and tells what happened, one word per event:
//   "+A" adds project A; "go" starts every project the plan lets start
//   ("A" each, in order); "-A" finishes A, "*A" finishes A having written
//   its copy, of its whole size; "!A" has A run again alone
//   (written "!A" when it may, "=A" when not); "stop" stops the plan
//   ("xA" for each project dropped); "mA" tells what A may hold ("A:100");
//   "|" marks the time between. `room`: what file system 1 has free as the
//   walk meets each project (the first figure stands).
std::string play(uint64_t budget, const std::vector<uint64_t>& room,
                 const std::map<char, Project>& projects, const std::vector<std::string>& steps) {
  Plan plan(budget);
  std::map<char, size_t> index;
  std::string name_of;  // by index
  std::ostringstream out;
  for (const std::string& step : steps) {
    const char name = step.back();
    if (step[0] == '+') {
      index[name] = plan.add(planned(projects.at(name), room[index.size() % room.size()]));
      name_of += name;
    } else if (step == "go") {
      while (const std::optional<size_t> next = plan.next()) {
        plan.start(*next);
        out << name_of[*next] << ' ';
      }
    } else if (step[0] == '-') {
      plan.finish(index.at(name), 0);
    } else if (step[0] == '*') {
      plan.finish(index.at(name), projects.at(name).copy_size);
    } else if (step[0] == '!') {
      out << (plan.run_again_alone(index.at(name)) ? "!" : "=") << name << ' ';
    } else if (step == "stop") {
      plan.stop();
      for (size_t i = 0; i < name_of.size(); ++i)
        if (plan.state(i) == Plan::State::kDropped) out << 'x' << name_of[i] << ' ';
    } else if (step == "|") {
      out << "| ";
    } else if (step[0] == 'm') {
      out << name << ':' << plan.memory(index.at(name)) << ' ';
    }
  }
  std::string events = out.str();
  if (!events.empty()) events.pop_back();
  return events;
}

constexpr uint64_t kAll = UINT64_MAX;

Project holding(int file, uint64_t memory) { return {.file = file, .memory = memory}; }
// Its copy is named after its file.
Project copying(int file, uint64_t copy_size) {
  return {.file = file, .copy = file, .copy_size = copy_size};
}

TEST(Plan, ProjectsTiedTogetherKeepTheWalksOrder) {
  const struct {
    const char* what;
    std::map<char, Project> projects;
    std::vector<std::string> steps;
    const char* events;
  } cases[] = {
      {"projects apart all start",
       {{'A', {.file = 1}}, {'B', {.file = 2}}, {'C', {.file = 3}}},
       {"+A", "+B", "+C", "go"},
       "A B C"},
      {"one file: one after the other",
       {{'A', {.file = 1}}, {'B', {.file = 1}}, {'C', {.file = 2}}},
       {"+A", "+B", "+C", "go", "-A", "go"},
       "A C B"},
      {"one copy: one after the other",
       {{'A', {.file = 1, .copy = 7}}, {'B', {.file = 2, .copy = 7}}},
       {"+A", "+B", "go", "-A", "go"},
       "A B"},
      {"a chain on one file follows the last",
       {{'A', {.file = 1}}, {'B', {.file = 1}}, {'C', {.file = 1}}},
       {"+A", "+B", "+C", "go", "-A", "go", "-B", "go"},
       "A B C"},
      {"files that could not be found tie nothing together",
       {{'A', {.file = 0}}, {'B', {.file = 0}}, {'C', {.file = 1}}},
       {"+A", "+B", "+C", "go"},
       "A B C"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(play(kAll, {kAll}, c.projects, c.steps), c.events) << c.what;
}

TEST(Plan, ProjectsInFlightShareTheBudget) {
  const struct {
    const char* what;
    std::map<char, Project> projects;
    std::vector<std::string> steps;
    const char* events;
  } cases[] = {
      {"what fits starts together",
       {{'A', holding(1, 60)}, {'B', holding(2, 40)}},
       {"+A", "+B", "go"},
       "A B"},
      {"what does not fit waits, and later ones do not overtake it",
       {{'A', holding(1, 60)}, {'B', holding(2, 60)}, {'C', holding(3, 10)}},
       {"+A", "+B", "+C", "go", "|", "-A", "go"},
       "A | B C"},
      {"a project larger than the budget starts alone, with the budget",
       {{'A', holding(1, 500)}, {'B', holding(2, 10)}},
       {"+A", "+B", "go", "mA", "|", "-A", "go", "mB"},
       "A A:100 | B B:10"},
      {"one waiting on a file lets the next that fits start",
       {{'A', holding(1, 50)}, {'B', holding(1, 50)}, {'C', holding(2, 50)}},
       {"+A", "+B", "+C", "go"},
       "A C"},
      {"short of memory: runs again alone with the whole budget",
       {{'A', holding(1, 30)}, {'B', holding(2, 30)}, {'C', holding(3, 30)}},
       {"+A", "+B", "go", "!A", "+C", "go", "|", "-B", "go", "mA", "|", "-A", "go"},
       "A B !A | A A:100 | C"},
      {"with the whole budget already, it does not run again",
       {{'A', holding(1, 100)}},
       {"+A", "go", "!A"},
       "A =A"},
  };
  for (const auto& c : cases) EXPECT_EQ(play(100, {kAll}, c.projects, c.steps), c.events) << c.what;
}

// A file system with room for 100 bytes, each copy reserved from the time the
// walk meets its project: a copy starts beside others only when it fits in
// what the copies before it leave.
TEST(Plan, CopiesShareTheirFileSystemsRoomInTheWalksOrder) {
  const struct {
    const char* what;
    std::vector<uint64_t> room;
    std::map<char, Project> projects;
    std::vector<std::string> steps;
    const char* events;
  } cases[] = {
      {"copies that fit together start together",
       {100},
       {{'A', copying(1, 60)}, {'B', copying(2, 40)}},
       {"+A", "+B", "go"},
       "A B"},
      {"the first figure of a file system stands",
       {100, 10},
       {{'A', copying(1, 60)}, {'B', copying(2, 40)}},
       {"+A", "+B", "go"},
       "A B"},
      {"a copy that does not fit waits, and later ones do not overtake it",
       {100},
       {{'A', copying(1, 60)}, {'B', copying(2, 60)}, {'C', copying(3, 10)}},
       {"+A", "+B", "+C", "go"},
       "A"},
      {"a copy not written gives its room back",
       {100},
       {{'A', copying(1, 60)}, {'B', copying(2, 60)}, {'C', copying(3, 30)}},
       {"+A", "+B", "+C", "go", "|", "-A", "go"},
       "A | B C"},
      {"a copy written keeps its room: what no longer fits runs alone",
       {100},
       {{'A', copying(1, 60)}, {'B', copying(2, 60)}, {'C', copying(3, 30)}},
       {"+A", "+B", "+C", "go", "|", "*A", "go", "|", "*B", "go"},
       "A | B | C"},
      {"one waiting on a file keeps its room from later ones",
       {100},
       {{'A', copying(1, 50)}, {'B', copying(1, 30)}, {'C', copying(2, 30)}},
       {"+A", "+B", "+C", "go", "|", "*A", "go", "|", "-B", "go"},
       "A | B | C"},
      {"copies without a folder to go in share nothing",
       {10},
       {{'A', copying(1, 60)}, {'B', {.file = 2, .copy_size = 60}}},
       {"+A", "+B", "go"},
       "A B"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(play(kAll, c.room, c.projects, c.steps), c.events) << c.what;
}

TEST(Plan, StoppedItDropsWhatWaitsAndStartsNothing) {
  const std::map<char, Project> projects = {
      {'A', {.file = 1}}, {'B', {.file = 1}}, {'C', {.file = 2}}, {'D', {.file = 3}}};
  EXPECT_EQ(play(kAll, {kAll}, projects, {"+A", "+B", "+C", "go", "stop", "go", "!A", "-A", "go"}),
            "A C xB =A");
  // Dropped before it started, and after one ahead of it finished.
  EXPECT_EQ(play(kAll, {kAll}, projects, {"+A", "+B", "+D", "go", "-A", "stop", "go"}), "A D xB");
}

}  // namespace
}  // namespace updateToQuelmira2
